#!/usr/bin/env python3
"""What the real window's cards say when a run does not simply succeed,
driven through WebKitGTK's WebDriver as a person would meet it.

1. Under a file size limit (prlimit --fsize, as after ulimit -f) that lets
   the window draw but stops the RTF of a long text fixture, a folder of a
   real document and that fixture is scanned and exported: the done card
   does not call the export plainly done, and shows the line the headless
   face prints for the same run; the export folder holds what a headless
   export under the same limit writes.
2. A folder previewed, then emptied of its only document, and exported: the
   card puts the cause outside the program and does not call the original
   unchanged. A file chosen and then moved away before its scan: the card
   does not say it was opened, nor that something went wrong on our side.
3. A text fixture scanned and exported: every file its export card names is
   in the export folder, and nothing else. The export folder renamed, "Show
   me the folder" puts the command's error on the card.
4. Started under a file size limit of 200 KiB, far below what drawing the
   window needs, the program ends with status 1 and one line that names the
   limit, the size needed and the headless command.

Screenshots of the cards go to the artifacts folder; a failure keeps the
screen and each window's output and end there (window_e2e.Witness).

Usage: window_cards_e2e.py GUI_EXE PUB_FILE FIXTURE_FILE ARTIFACTS_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (PATIENCE, Witness, check, choose, choose_and_scan, no_alert, start_driver,  # noqa: E402
                        start_xvfb, stop_processes, wait_until, write_answers, x_screenshot)

# The test's screen (start_xvfb): the largest window the program may show.
SCREEN = (1280, 2600)
# What drawing that window takes, as the window works it out: 4 bytes a
# pixel and a quarter more, in KiB rounded up.
DRAWING_KIB = -(-(SCREEN[0] * SCREEN[1] * 4 * 5 // 4) // 1024)
# A limit the window draws under, and a fixture whose RTF and text are far
# past it (each word of the text is five bytes of both).
DRAWABLE_LIMIT = 24 * 1024 * 1024
FIXTURE_WORDS = 6_000_000

OUTSIDE_HEADING = "Sorry — there was a problem with the file or this computer, not with the program."
NOT_READ = "Your original was not touched — this run never read it."
NO_FILE = "Nothing of yours was touched — this run found no file to read."


def long_fixture(path):
    """A text fixture of one frame holding FIXTURE_WORDS words."""
    with open(path, "w") as f:
        f.write("KORVANE_SYNTHETIC_V1\npub_version: 7\npages: 1\npage 210 297\ntextframe 1 2 3 4")
        f.write(" word" * FIXTURE_WORDS)
        f.write("\n")


def shoot(driver, env, artifacts, name, css):
    """The card in view, then WebKit's snapshot and the screen as a person sees it."""
    driver.script("document.querySelector(arguments[0]).scrollIntoView();", css)
    driver.next_frame()
    driver.screenshot(os.path.join(artifacts, f"cards-{name}.png"))
    x_screenshot(env, os.path.join(artifacts, f"cards-{name}-screen.png"))


def export_under_a_limit(driver, witness, gui, pub, work, env, artifacts):
    folder = os.path.join(work, "Mixed")
    os.makedirs(folder)
    shutil.copyfile(pub, os.path.join(folder, "Flyer.pub"))
    long_fixture(os.path.join(folder, "Long notes.pub"))

    # The headless face under the same limit: its warning and its files.
    oracle = os.path.join(work, "oracle")
    headless = subprocess.run(["prlimit", f"--fsize={DRAWABLE_LIMIT}", gui, "--korvane-run", "--input", folder,
                               "--report", os.path.join(oracle, "report.json"), "--export-dir",
                               os.path.join(oracle, "out"), "--extract-text"],
                              capture_output=True, text=True, timeout=PATIENCE)
    check(headless.returncode == 0, f"the headless export under the limit: {headless.returncode} {headless.stderr}")
    warning = headless.stderr.strip()
    cut = warning.find("; the report at ")
    check(warning.startswith("warning: the exports of 1 of 2 files could not be written in full") and cut > 0,
          f"the headless face's line under the limit: {warning!r}")
    expected_files = sorted(os.listdir(os.path.join(oracle, "out")))
    check("Long notes.rtf" not in expected_files and "Flyer.docx" in expected_files,
          f"the limit does not stop only the fixture's RTF: {expected_files}")

    out = os.path.join(work, "Written under a limit")
    answers = os.path.join(work, "answers-limit")
    write_answers(answers, [folder, out])
    window = witness.run(work, "limit", gui, DRAWABLE_LIMIT)
    driver.start(window, ["--automation", "--test-dialog-answers", answers])
    choose_and_scan(driver)
    driver.wait(".preview-card, [role='alert']")
    no_alert(driver, "the folder could not be scanned under the limit")
    driver.click("#export-btn")
    driver.wait(".done-card, [role='alert']")
    no_alert(driver, "the export was told as failed")
    banner = driver.text(".done-banner")
    check(banner == "Exported in part — and your original is still untouched", f"the done card's banner: {banner!r}")
    shown = driver.text(".done-card .export-warning") or ""
    # The same line, less the path of the window's private staging report.
    check(shown == warning[:cut] + ".", f"the done card says {shown!r}, the headless face {warning!r}")
    written = sorted(os.listdir(out))
    check(written == expected_files, f"the window wrote {written}, the headless face {expected_files}")
    shoot(driver, env, artifacts, "done-in-part", ".done-card")
    driver.quit()


def emptied_folder_and_vanished_file(driver, witness, gui, pub, work, env, artifacts):
    folder = os.path.join(work, "One flyer")
    os.makedirs(folder)
    only = os.path.join(folder, "Flyer.pub")
    shutil.copyfile(pub, only)
    chosen = os.path.join(work, "Chosen.pub")
    shutil.copyfile(pub, chosen)
    elsewhere = os.path.join(work, "moved away")
    os.makedirs(elsewhere)
    answers = os.path.join(work, "answers-gone")
    write_answers(answers, [folder, os.path.join(work, "Export of nothing"), chosen])
    window = witness.run(work, "gone", gui)
    driver.start(window, ["--automation", "--test-dialog-answers", answers])

    # The folder previewed while it holds its document, exported once it holds none.
    choose_and_scan(driver)
    driver.wait(".preview-card, [role='alert']")
    no_alert(driver, "the folder could not be scanned")
    os.rename(only, os.path.join(elsewhere, "Flyer.pub"))
    driver.click("#export-btn")
    driver.wait(".done-card, [role='alert']")
    check(driver.text(".generic-error h2") == OUTSIDE_HEADING, f"the emptied folder's heading: {driver.text('.generic-error h2')!r}")
    said = driver.texts(".generic-error p")
    check(said == ["In plain terms: the export run didn't finish cleanly. error: there were no files to work on, so "
                   "nothing was written. Check the folder you picked actually holds .pub files.", NO_FILE],
          f"the emptied folder's card: {said}")
    shoot(driver, env, artifacts, "emptied-folder", ".generic-error")

    # A file chosen, then moved away before its scan.
    driver.click("#reset-btn")
    choose_and_scan_after_move(driver, chosen, elsewhere)
    driver.wait(".preview-card, [role='alert']")
    heading = driver.text("[role='alert'] h2")
    said = driver.texts("[role='alert'] p")
    check(heading == OUTSIDE_HEADING, f"the vanished file's heading: {heading!r}")
    check(said == [f"In plain terms: the korvane tool couldn't start (The chosen item no longer exists: {chosen}).",
                   NOT_READ], f"the vanished file's card: {said}")
    whole = " ".join([heading, *said])
    check("opened" not in whole and "on our side" not in whole, f"the vanished file's card: {whole!r}")
    shoot(driver, env, artifacts, "vanished-file", "[role='alert']")
    driver.quit()


def choose_and_scan_after_move(driver, chosen, elsewhere):
    choose(driver)
    check(driver.text("#dropzone .chosen-path") == chosen, f"chosen: {driver.text('#dropzone .chosen-path')!r}")
    os.rename(chosen, os.path.join(elsewhere, os.path.basename(chosen)))
    driver.click("#scan-btn")


def fixture_export_and_a_renamed_folder(driver, witness, gui, fixture, work, env, artifacts):
    source = os.path.join(work, "Spring menu.pub")
    shutil.copyfile(fixture, source)
    out = os.path.join(work, "Menu export")
    answers = os.path.join(work, "answers-fixture")
    write_answers(answers, [source, out])
    window = witness.run(work, "fixture", gui)
    driver.start(window, ["--automation", "--test-dialog-answers", answers])
    choose_and_scan(driver)
    driver.wait(".preview-card, [role='alert']")
    no_alert(driver, "the fixture could not be scanned")
    listed = driver.texts(".export-card li")
    driver.click("#export-btn")
    driver.wait(".done-card, [role='alert']")
    no_alert(driver, "the fixture could not be exported")
    written = sorted(os.listdir(out))
    missing = [name for name in listed if name not in written]
    check(not missing, f"the export card named {missing}, which the export did not write ({written})")
    check(sorted(listed) == written, f"the export card named {listed}, the export wrote {written}")

    os.rename(out, out + " (old)")
    driver.click("#reveal-btn")
    driver.wait(".done-card .reveal-error")
    check(driver.text(".done-card .reveal-error") == "That folder no longer exists.",
          f"the reveal's error on the card: {driver.text('.done-card .reveal-error')!r}")
    shoot(driver, env, artifacts, "reveal-error", ".done-card")
    driver.quit()


def refused_under_a_small_limit(witness, gui, work, env):
    window = witness.run(work, "small-limit", gui, 200 * 1024)
    started = subprocess.Popen([window.command], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        status = wait_until("the window refusing to start under a 200 KiB limit", window.ended)
    finally:
        if started.poll() is None:
            started.terminate()
        started.wait(timeout=PATIENCE)
    expected = (f"error: the window cannot be drawn under this file size limit (ulimit -f): files may hold 200 KiB, "
                f"and drawing a window of {SCREEN[0]} × {SCREEN[1]} pixels needs {DRAWING_KIB} KiB. Raise the limit "
                f"to {DRAWING_KIB} KiB or more (ulimit -f {DRAWING_KIB} in bash) or lift it, or recover without the "
                f"window: korvane-gui --korvane-run --input <path> --report <path> --export-dir <path> [--extract-text]")
    lines = window.tail()
    check(status == "exit 1", f"the window under a 200 KiB limit ended with {status}: {lines}")
    check(expected in lines, f"the window under a 200 KiB limit said {lines}")


def main():
    gui, pub, fixture, artifacts = (os.path.abspath(a) for a in sys.argv[1:5])
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="korvane-cards-")
    procs = []
    driver = None
    witness = Witness(artifacts, "cards")
    try:
        env = dict(os.environ)
        env.update({"HOME": os.path.join(work, "home"), "XDG_DATA_HOME": os.path.join(work, "data")})
        for key in ("HOME", "XDG_DATA_HOME"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        start_xvfb(env, procs, witness, work)
        driver = start_driver(env, procs, os.path.join(artifacts, "webdriver-cards.log"))

        refused_under_a_small_limit(witness, gui, work, env)
        export_under_a_limit(driver, witness, gui, pub, work, env, artifacts)
        emptied_folder_and_vanished_file(driver, witness, gui, pub, work, env, artifacts)
        fixture_export_and_a_renamed_folder(driver, witness, gui, fixture, work, env, artifacts)
        print("the window's cards: ok")
        return 0
    except Exception as e:
        traceback.print_exc()
        print(witness.keep(e), file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.quit()
        stop_processes(procs)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
