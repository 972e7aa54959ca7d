#!/usr/bin/env python3
"""Copies of the real window running side by side, driven through WebKitGTK's
WebDriver (one WebKitWebDriver per copy, on one Xvfb display).

1. Two copies scan at once, then export at once: each preview shows its own
   file's counts and thumbnails, and each export ends on its done card with
   the files its card named.
2. A copy is closed during its export (it hides and finishes the export) and
   the app is opened again and scans while the hidden copy ends: the new scan
   shows its file's preview, and the first export is complete. fanotify holds
   both runs at chosen opens of their sources (open_hold.py), so the hidden
   copy ends at the same point of the new scan every time.

The inputs are copies of the sample documents grown with a hole at their end
(the engine reads them as the same documents). The runs that must overlap
are held by fanotify at their engine's read of the source until the other
copy has started its own, so they overlap however fast or busy the machine.
Each step waits for the state it needs, checking that the windows still run;
a failure keeps the screen and each window's output and end in the artifacts
folder (window_e2e.Witness).

Usage: window_copies_e2e.py GUI_EXE PUB_A PUB_B ARTIFACTS_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (PATIENCE, Witness, check, choose, close_window, files_under, gui_window_id,  # noqa: E402
                        held_open, is_mapped, no_alert, padded_copy, start_driver, start_xvfb, stop_processes,
                        thumbnails_loaded, wait_until, write_answers)

PADDED_BYTES = 450 * 1024 * 1024


def plural(n, one, many):
    return one if n == 1 else many


def expected_preview(gui, pub, name, work):
    """What the page shows for `pub` chosen under `name`, from a headless
    export of the plain document: the headline and the names an export writes."""
    folder = tempfile.mkdtemp(dir=work)
    source = os.path.join(folder, name)
    shutil.copyfile(pub, source)
    report = os.path.join(folder, "report.json")
    out = os.path.join(folder, "out")
    subprocess.run([gui, "--korvane-run", "--input", source, "--report", report, "--export-dir", out, "--extract-text"],
                   check=True, timeout=PATIENCE, capture_output=True)
    with open(report) as f:
        entry = json.load(f)["files"][0]
    p, t, i = entry["pages_recovered"], entry["text_frames_recovered"], entry["images_recovered"]
    pages = "" if p is None else f"{p} {plural(p, 'page', 'pages')}, "
    headline = (f"Read “{name}”: {pages}{t} {plural(t, 'text story', 'text stories')}, "
                f"{i} {plural(i, 'image', 'images')}.")
    names = sorted(os.listdir(out))
    shutil.rmtree(folder)
    return headline, names


def start_copy(driver, window, answers):
    driver.start(window, ["--automation", "--test-dialog-answers", answers])
    choose(driver)


def both_held(first, second, d1, d2, what):
    """Starts the two copies' runs one after the other, each held at its
    engine's read of its source (their third open) until both are: the runs
    overlap. Then lets both go on."""
    holds = (held_open(first, 3), held_open(second, 3))
    try:
        for driver, hold, n in ((d1, holds[0], "first"), (d2, holds[1], "second")):
            driver.click(what)
            check(hold.wait_until_held(PATIENCE), f"the {n} copy's run never read its source")
        for driver, n in ((d1, "first"), (d2, "second")):
            check(driver.script("return document.querySelector('.working-card') !== null;"),
                  f"the {n} copy's run is not running while the other's is")
        for hold in holds:
            hold.release()
    finally:
        for hold in holds:
            hold.close()


def two_copies_at_once(d1, d2, witness, gui, inputs, work):
    (alpha, alpha_expected), (beta, beta_expected) = inputs
    out_a, out_b = os.path.join(work, "Export A"), os.path.join(work, "Export B")
    write_answers(os.path.join(work, "answers-a"), [alpha, out_a])
    write_answers(os.path.join(work, "answers-b"), [beta, out_b])
    start_copy(d1, witness.run(work, "copy-a", gui), os.path.join(work, "answers-a"))
    start_copy(d2, witness.run(work, "copy-b", gui), os.path.join(work, "answers-b"))

    both_held(alpha, beta, d1, d2, "#scan-btn")
    for driver, (headline, names), what in ((d1, alpha_expected, "first"), (d2, beta_expected, "second")):
        driver.wait(".preview-card, [role='alert']")
        no_alert(driver, f"the {what} copy's scan failed")
        check(driver.text(".headline") == headline, f"the {what} copy's headline: {driver.text('.headline')!r}")
        thumbnails_loaded(driver, f"the {what} copy's pictures")
        listed = sorted(driver.texts(".export-card li"))
        check(listed == names, f"the {what} copy's export card names {listed}, not {names}")
    check(d1.script("return document.querySelectorAll('.gallery img').length;") > 0, "the first copy shows its pictures")

    both_held(alpha, beta, d1, d2, "#export-btn")
    for driver, folder, (_headline, names), what in ((d1, out_a, alpha_expected, "first"),
                                                     (d2, out_b, beta_expected, "second")):
        driver.wait(".done-card, [role='alert']")
        no_alert(driver, f"the {what} copy's export failed")
        check(driver.text(".done-card strong") == folder, f"the {what} copy's done card names {driver.text('.done-card strong')!r}")
        check(sorted(os.listdir(folder)) == names, f"the {what} copy's export: {sorted(os.listdir(folder))} vs {names}")
    d1.quit()
    d2.quit()


def close_during_export_then_reopen(d1, d2, witness, gui, inputs, work, staging):
    (alpha, alpha_expected), (beta, beta_expected) = inputs
    out_a = os.path.join(work, "Export C")
    write_answers(os.path.join(work, "answers-c"), [alpha, out_a])
    write_answers(os.path.join(work, "answers-d"), [beta])
    first = witness.run(work, "closed", gui)
    start_copy(d1, first, os.path.join(work, "answers-c"))
    d1.click("#scan-btn")
    d1.wait(".preview-card, [role='alert']")
    no_alert(d1, "the first copy's scan failed")
    # The export is held at its first open of the source. The new copy's scan
    # is held at its last: a run opens its source five times (the window's
    # check before, the engine's digest before, its read and its digest after,
    # the window's check after), and by the fifth the engine has written the
    # report and the pictures into the staging folder, which the window reads
    # next. So the hidden copy ends, and cleans up after itself, exactly while
    # the new copy's staging folder holds its run.
    export_hold, scan_hold = held_open(alpha, 1), held_open(beta, 5)
    try:
        d1.click("#export-btn")
        d1.wait(".working-card")
        check(export_hold.wait_until_held(PATIENCE), "the first copy's export never opened its source")
        wid = gui_window_id(d1.env)
        check(wid is not None, "the first copy's window was not found")
        first.quit = True
        close_window(d1.env["DISPLAY"], wid)
        wait_until("the first copy's window off the screen", lambda: not is_mapped(d1.env, wid), [first])
        check(first.ended() is None, f"the first copy ended ({first.ended()}) before its export could finish hidden")

        # The app opened again while the hidden copy still exports.
        start_copy(d2, witness.run(work, "reopened", gui), os.path.join(work, "answers-d"))
        d2.click("#scan-btn")
        check(scan_hold.wait_until_held(PATIENCE), "the new copy's scan did not open its source a fifth time")
        export_hold.release()
        status = wait_until("the hidden copy ending", first.ended, [d2.window])
        check(d2.script("return document.querySelector('.working-card') !== null;"),
              "the new copy's scan is no longer running")
        scan_hold.release()
    finally:
        export_hold.close()
        scan_hold.close()
    d2.wait(".preview-card, [role='alert']")
    no_alert(d2, "the new copy's scan failed")
    check(d2.text(".headline") == beta_expected[0], f"the new copy's headline: {d2.text('.headline')!r}")
    thumbnails_loaded(d2, "the new copy's pictures")
    check(status == "exit 0", f"the hidden copy ended with {status}")
    check(sorted(os.listdir(out_a)) == alpha_expected[1],
          f"the hidden copy's export is not complete: {sorted(os.listdir(out_a))} vs {alpha_expected[1]}")
    d2.quit()
    d1.quit()
    wait_until("the staging root emptied", lambda: not files_under(staging))


def main():
    gui, pub_a, pub_b, artifacts = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="korvane-copies-")
    procs = []
    drivers = []
    witness = Witness(artifacts, "copies")
    try:
        alpha = os.path.join(work, "Alpha.pub")
        beta = os.path.join(work, "Beta.pub")
        inputs = ((alpha, expected_preview(gui, pub_a, "Alpha.pub", work)),
                  (beta, expected_preview(gui, pub_b, "Beta.pub", work)))
        padded_copy(pub_a, alpha, PADDED_BYTES)
        padded_copy(pub_b, beta, PADDED_BYTES)

        env = dict(os.environ)
        env.update({"HOME": os.path.join(work, "home"), "XDG_DATA_HOME": os.path.join(work, "data")})
        for key in ("HOME", "XDG_DATA_HOME"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        start_xvfb(env, procs, witness, work)
        for n in (1, 2):
            driver = start_driver(env, procs, os.path.join(artifacts, f"webdriver-copy{n}.log"))
            driver.env = env
            drivers.append(driver)
        staging = os.path.join(env["XDG_DATA_HOME"], "com.almeric.korvane", "preview-staging")

        two_copies_at_once(drivers[0], drivers[1], witness, gui, inputs, work)
        close_during_export_then_reopen(drivers[0], drivers[1], witness, gui, inputs, work, staging)
        print("copies of the window side by side: ok")
        return 0
    except Exception as e:
        traceback.print_exc()
        print(witness.keep(e), file=sys.stderr)
        return 1
    finally:
        for driver in drivers:
            driver.quit()
        stop_processes(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
