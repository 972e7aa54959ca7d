#!/usr/bin/env python3
"""The plain window used as a person uses it, cycle after cycle.

korvane-gui runs without WebDriver on an Xvfb display of its own; only its
open dialogs are answered by the test seam (--test-dialog-answers), since a
native file chooser cannot be read back. Everything else is real pointer and
key events through XTEST, with pauses between the steps: choose, scan, wait,
export, wait, "Preview another file", and again, alternating one real
document and a folder of several copies of it. Cycles start with the mouse
(click the drop zone, click the scan button) and with the keyboard (Enter on
the drop zone, Tab, Enter). The export button is found on the screen by its
gold colour after the page is scrolled to its end, where two screens in a row
show it at the same place, so the same steps work whatever control the page
focuses after a scan.

Each step waits for the state the next one needs, as the window records it
(--test-event-log): the page loaded, a dialog answered, a run started and
answered with its status, the page discarding the preview's files once the
preview is shown or when "Preview another file" was pressed; and the export
button at rest on the screen. The waits check that the window still runs, and allow
far more than a busy machine takes.

After every export the folder must hold exactly the files a headless run of
the same input writes (the same engine, run beforehand as the oracle), and
the process must be alive after every step. It prints one line per cycle and
a summary, and exits 0 only when every cycle held.

Usage: window_cycle_e2e.py GUI_EXE PUB_FILE [--cycles N | --minutes M] [--folder-docs N]
       [--pause MIN MAX] [--pad-mb MB] [--work DIR] [--artifacts DIR]
On a failure the screen, the window's output, its event record and how it
ended are kept in the artifacts folder (cycle-*), and the message ends with
the last lines of the window's output when it died.
The suite runs four cycles; the same script run for ten minutes or more
(--minutes), with 12-25 s pauses and padded copies, is the soak.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (PATIENCE, Witness, check, focus_window, gui_window_id, is_mapped,  # noqa: E402
                        start_xvfb, stop_processes, wait_until, window_origin, x_input)

# The export button's background (--gold in style.css).
GOLD = (0xC9, 0x99, 0x41)
# Where the drop zone and the scan button sit in the idle window, from its corner.
DROPZONE = (480, 397)
SCAN_BUTTON = (216, 468)


def headless_names(gui, source, work, tag):
    """The files a headless export of `source` writes: the oracle."""
    out = os.path.join(work, f"oracle-{tag}")
    report = os.path.join(work, f"oracle-{tag}.json")
    run = subprocess.run([gui, "--korvane-run", "--input", source, "--report", report, "--export-dir", out,
                          "--extract-text"], capture_output=True, text=True, timeout=3 * PATIENCE)
    check(run.returncode == 0, f"the headless oracle run failed: {run.returncode} {run.stderr}")
    names = sorted(os.listdir(out))
    shutil.rmtree(out)
    return names


class Window:
    def __init__(self, run, answers, env):
        self.run = run
        self.env = env
        self.seen = 0  # event lines already waited for
        self.proc = subprocess.Popen([run.command, "--test-dialog-answers", answers, "--test-event-log", run.events],
                                     env=env)

        def mapped():
            wid = gui_window_id(env)
            return wid is not None and is_mapped(env, wid)
        wait_until("the window on the screen", mapped, [run])
        self.event("page loaded")
        focus_window(env)
        self.origin = window_origin(env, gui_window_id(env))

    def alive(self):
        self.run.check_alive()

    def event(self, line):
        """Waits for the window's next `line` in its event record."""
        self.seen = self.run.wait_event(line, self.seen)

    def run_answered(self, phase):
        """Waits for the run of `phase` to be answered; it must have ended with
        status 0."""
        prefix = f"answered run_korvane {phase}"
        self.seen, line = self.run.wait_event_matching(lambda seen: seen.startswith(prefix), f"answer to the {phase} run",
                                                       self.seen)
        check(line == prefix + " exit 0", f"the {phase} run: {line}")

    def pause(self, seconds):
        """A person's pause between two steps; the window must stay up through it."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.alive()
            time.sleep(0.2)

    def click(self, x, y, button=1):
        x0, y0 = self.origin
        x_input(self.env, [("move", x0 + x, y0 + y), ("button", button, True), ("button", button, False)])

    def keys(self, *names):
        for name in names:
            x_input(self.env, [("key", name, True), ("key", name, False)])

    def screen_gold_button(self):
        """The centre of the tallest gold area on the screen (a button, not a
        focus ring's thin line), or None."""
        from PIL import Image  # python3-pil, a test-only checker of the project

        shot = os.path.join(os.path.dirname(self.run.log), "screen.png")
        subprocess.run(["import", "-window", "root", shot], env=self.env, check=True, timeout=PATIENCE)
        image = Image.open(shot).convert("RGB")
        width, height = image.size
        pixels = image.load()
        bands = []  # runs of consecutive rows holding a wide gold stretch
        for y in range(self.origin[1], min(height, self.origin[1] + 1200)):
            xs = [x for x in range(self.origin[0], width, 2) if pixels[x, y] == GOLD]
            if len(xs) > 20:
                if bands and bands[-1][-1][0] == y - 1:
                    bands[-1].append((y, xs))
                else:
                    bands.append([(y, xs)])
        if not bands:
            return None
        band = max(bands, key=len)
        if len(band) < 10:
            return None
        y, xs = band[len(band) // 2]
        return (xs[0] + xs[-1]) // 2 - self.origin[0], y - self.origin[1]

    def scan(self, by_keyboard):
        if by_keyboard:
            self.keys("Return")  # the drop zone has the focus after "Preview another file"
            self.event("dialog answered")
            self.keys("Tab", "Return")
        else:
            self.click(*DROPZONE)
            self.event("dialog answered")
            self.click(*SCAN_BUTTON)
        self.event("started run_korvane preview")
        self.run_answered("preview")
        # The page discards the preview's files once it has shown them.
        self.event("started discard_preview_staging")

    def export(self, folder, expected):
        # The page is scrolled to its end, and the button is taken where two
        # screens in a row show it: the scroll has come to rest.
        last = None

        def button_at_rest():
            nonlocal last
            self.keys("End")
            spot = self.screen_gold_button()
            at_rest = spot is not None and spot == last
            last = spot
            return spot if at_rest else None
        spot = wait_until("the export button at rest on the screen", button_at_rest, [self.run], every=0.2)
        self.click(*spot)
        self.event("dialog answered")
        self.event("started run_korvane export")
        self.run_answered("export")
        written = sorted(os.listdir(folder))
        check(written == expected, f"the export wrote {written}, the engine writes {expected}")

    def another_file(self):
        # The done card focuses "Show me the folder"; the next control is
        # "Preview another file", which discards the preview's files.
        self.keys("Tab", "Return")
        self.event("started discard_preview_staging")

    def close(self):
        if self.proc.poll() is None:
            self.run.quit = True
            self.proc.terminate()
            try:
                self.proc.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gui")
    parser.add_argument("pub")
    parser.add_argument("--cycles", type=int, default=0)
    parser.add_argument("--minutes", type=float, default=1.5)
    parser.add_argument("--folder-docs", type=int, default=3)
    parser.add_argument("--pause", type=float, nargs=2, default=(4.0, 8.0))
    parser.add_argument("--pad-mb", type=int, default=0)
    parser.add_argument("--work")
    parser.add_argument("--artifacts")
    parser.add_argument("--seed", type=int, default=29)
    a = parser.parse_args()
    rng = random.Random(a.seed)
    gui = os.path.abspath(a.gui)
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="korvane-cycle-")
    os.makedirs(work, exist_ok=True)
    artifacts = os.path.abspath(a.artifacts) if a.artifacts else os.path.join(work, "artifacts")
    witness = Witness(artifacts, "cycle")
    procs = []
    window = None
    started = time.monotonic()
    cycles = 0

    def more():
        if a.cycles:
            return cycles < a.cycles
        return cycles == 0 or time.monotonic() - started < a.minutes * 60

    try:
        # One real document, and a folder of several copies of it (hard links).
        single = os.path.join(work, "Brochure.pub")
        shutil.copyfile(a.pub, single)
        if a.pad_mb:
            os.truncate(single, a.pad_mb * 1024 * 1024)
        folder = os.path.join(work, "Archive.pub")
        os.makedirs(folder)
        for i in range(a.folder_docs):
            os.link(single, os.path.join(folder, f"flyer {i}.pub"))
        inputs = [single, folder]
        expected = [headless_names(gui, path, work, str(i)) for i, path in enumerate(inputs)]

        # The dialogs' answers, in order: the item to scan, then the export folder.
        max_cycles = 200
        outs = [os.path.join(work, f"out-{n:03}") for n in range(max_cycles)]
        answers = os.path.join(work, "answers")
        with open(answers, "w") as f:
            for n in range(max_cycles):
                f.write(f"{inputs[n % 2]}\n{outs[n]}\n")

        env = dict(os.environ)
        env.update({"HOME": os.path.join(work, "home"), "XDG_DATA_HOME": os.path.join(work, "data")})
        for key in ("HOME", "XDG_DATA_HOME"):
            os.makedirs(env[key], exist_ok=True)
        start_xvfb(env, procs, witness, work)
        window = Window(witness.run(work, "gui", gui), answers, env)

        while more() and cycles < max_cycles:
            n = cycles
            window.pause(rng.uniform(*a.pause))
            window.scan(by_keyboard=n > 0)
            window.pause(rng.uniform(*a.pause))
            window.export(outs[n], expected[n % 2])
            window.pause(rng.uniform(*a.pause))
            window.another_file()
            cycles += 1
            print(f"cycle {n}: {'folder' if n % 2 else 'document'}, {len(expected[n % 2])} files, "
                  f"{(time.monotonic() - started) / 60:.1f} min", flush=True)
        window.pause(rng.uniform(*a.pause))
        window.alive()
        print(f"window cycles: alive after {cycles} cycles in {(time.monotonic() - started) / 60:.1f} min")
        return 0
    except Exception as e:
        message = witness.keep(e)
        print(f"window cycles: failed after {cycles} cycles in {(time.monotonic() - started) / 60:.1f} min: {message}")
        return 1
    finally:
        if window:
            window.close()
        stop_processes(procs)
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
