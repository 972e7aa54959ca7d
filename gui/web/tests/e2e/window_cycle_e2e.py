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
gold colour after the page is scrolled to its end, so the same steps work
whatever control the page focuses after a scan.

After every export the folder must hold exactly the files a headless run of
the same input writes (the same engine, run beforehand as the oracle), and
the process must be alive after every step. It prints one line per cycle and
a summary, and exits 0 only when every cycle held.

Usage: window_cycle_e2e.py GUI_EXE PUB_FILE [--minutes M] [--folder-docs N]
       [--pause MIN MAX] [--pad-mb MB] [--work DIR] [--artifacts DIR]
On a failure the screen and the window's output are kept in the artifacts
folder (cycle-failure.png, cycle-gui.log).
The suite runs it for about a minute and a half; the same script run for ten
minutes or more, with 12-25 s pauses and padded copies, is the soak.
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
from window_e2e import (check, focus_window, gui_window_id, is_mapped, start_xvfb, stop_processes,  # noqa: E402
                        window_origin, x_input)

# The export button's background (--gold in style.css).
GOLD = (0xC9, 0x99, 0x41)
# Where the drop zone and the scan button sit in the idle window, from its corner.
DROPZONE = (480, 397)
SCAN_BUTTON = (216, 468)


class Died(Exception):
    pass


def headless_names(gui, source, work, tag):
    """The files a headless export of `source` writes: the oracle."""
    out = os.path.join(work, f"oracle-{tag}")
    report = os.path.join(work, f"oracle-{tag}.json")
    run = subprocess.run([gui, "--korvane-run", "--input", source, "--report", report, "--export-dir", out,
                          "--extract-text"], capture_output=True, text=True, timeout=900)
    check(run.returncode == 0, f"the headless oracle run failed: {run.returncode} {run.stderr}")
    names = sorted(os.listdir(out))
    shutil.rmtree(out)
    return names


def staging_files(staging):
    return [os.path.join(d, n) for d, _, names in os.walk(staging) for n in names] if os.path.isdir(staging) else []


class Window:
    def __init__(self, gui, answers, env, log_path):
        self.env = env
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([gui, "--test-dialog-answers", answers], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.staging = os.path.join(env["XDG_DATA_HOME"], "com.almeric.korvane", "preview-staging")
        deadline = time.time() + 60
        while gui_window_id(env) is None or not is_mapped(env, gui_window_id(env)):
            self.alive()
            check(time.time() < deadline, "the window did not appear")
            time.sleep(0.2)
        time.sleep(3)  # the page loads
        focus_window(env)
        self.origin = window_origin(env, gui_window_id(env))

    def alive(self):
        status = self.proc.poll()
        if status is not None:
            raise Died(f"the window died with status {status}")

    def pause(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.alive()
            time.sleep(0.2)

    def wait_for(self, what, cond, timeout):
        deadline = time.time() + timeout
        while not cond():
            self.alive()
            check(time.time() < deadline, f"timed out waiting for {what}")
            time.sleep(0.05)

    def click(self, x, y, button=1):
        x0, y0 = self.origin
        x_input(self.env, [("move", x0 + x, y0 + y), ("button", button, True), ("button", button, False)])

    def keys(self, *names):
        for name in names:
            x_input(self.env, [("key", name, True), ("key", name, False)])
            time.sleep(0.3)

    def screen_gold_button(self):
        """The centre of the largest gold area on the screen, or None."""
        from PIL import Image  # python3-pil, a test-only checker of the project

        shot = os.path.join(os.path.dirname(self.log.name), "screen.png")
        subprocess.run(["import", "-window", "root", shot], env=self.env, check=True, timeout=60)
        image = Image.open(shot).convert("RGB")
        width, height = image.size
        pixels = image.load()
        rows = {}
        for y in range(self.origin[1], min(height, self.origin[1] + 1200)):
            xs = [x for x in range(self.origin[0], width, 2) if pixels[x, y] == GOLD]
            if len(xs) > 20:
                rows[y] = xs
        if not rows:
            return None
        widest = max(len(xs) for xs in rows.values())
        band = [y for y, xs in rows.items() if len(xs) >= widest * 0.8]
        xs = rows[band[len(band) // 2]]
        return (xs[0] + xs[-1]) // 2 - self.origin[0], band[len(band) // 2] - self.origin[1]

    def scan(self, by_keyboard, timeout):
        if by_keyboard:
            self.keys("Return")  # the drop zone has the focus after "Preview another file"
            time.sleep(1.5)
            self.keys("Tab", "Return")
        else:
            self.click(*DROPZONE)
            time.sleep(1.5)
            self.click(*SCAN_BUTTON)
        # The preview stages its files, and the page discards them once shown.
        self.wait_for("the scan to start", lambda: staging_files(self.staging), 60)
        self.wait_for("the preview", lambda: not staging_files(self.staging), timeout)

    def export(self, folder, expected_count, timeout):
        self.keys("End")
        time.sleep(1)
        spot = self.screen_gold_button()
        check(spot is not None, "the export button is not on the screen")
        self.click(*spot)

        def finished():
            names = os.listdir(folder) if os.path.isdir(folder) else []
            report = [f for f in staging_files(self.staging) if f.endswith("recovery-report.json")]
            return len(names) >= expected_count and report and not any(".partial" in n for n in names)

        self.wait_for("the export", finished, timeout)

    def another_file(self):
        # The done card focuses "Show me the folder"; the next control is
        # "Preview another file".
        self.keys("Tab", "Return")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("gui")
    parser.add_argument("pub")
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
    procs = []
    window = None
    started = time.time()
    cycles = 0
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
        start_xvfb(env, procs)
        window = Window(gui, answers, env, os.path.join(work, "gui.log"))

        timeout = 300 + a.pad_mb
        while cycles == 0 or time.time() - started < a.minutes * 60:
            n = cycles
            window.pause(rng.uniform(*a.pause))
            window.scan(by_keyboard=n > 0, timeout=timeout)
            window.pause(rng.uniform(*a.pause))
            window.export(outs[n], len(expected[n % 2]), timeout)
            written = sorted(os.listdir(outs[n]))
            check(written == expected[n % 2],
                  f"cycle {n}: the export wrote {written}, the engine writes {expected[n % 2]}")
            window.pause(rng.uniform(*a.pause))
            window.another_file()
            cycles += 1
            print(f"cycle {n}: {'folder' if n % 2 else 'document'}, {len(written)} files, "
                  f"{(time.time() - started) / 60:.1f} min", flush=True)
        window.pause(rng.uniform(*a.pause))
        window.alive()
        print(f"window cycles: alive after {cycles} cycles in {(time.time() - started) / 60:.1f} min")
        return 0
    except Died as e:
        print(f"window cycles: died after {cycles} cycles in {(time.time() - started) / 60:.1f} min: {e}")
        return 1
    except AssertionError as e:
        if window and a.artifacts:
            os.makedirs(a.artifacts, exist_ok=True)
            subprocess.run(["import", "-window", "root", os.path.join(a.artifacts, "cycle-failure.png")],
                           env=window.env, timeout=60)
            window.log.flush()
            shutil.copyfile(window.log.name, os.path.join(a.artifacts, "cycle-gui.log"))
        print(f"window cycles: failed after {cycles} cycles in {(time.time() - started) / 60:.1f} min: {e}")
        return 1
    finally:
        if window:
            window.close()
        stop_processes(procs)
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
