#!/usr/bin/env python3
"""The real window end to end, driven through WebKitGTK's WebDriver.

korvane-gui (built with KORVANE_TEST_AUTOMATION=ON) runs under its own Xvfb
display, started by WebKitWebDriver. Its open dialogs are answered by the test
seam (--test-dialog-answers): first the .pub to read, then the export folder.
The test scans the file (its name holds "{exportDir}", which must reach the
engine as named), checks the preview's counts and thumbnails and that the
export card names exactly the files the export then writes, documents first,
exports, checks the done card, presses "Show me the folder" and checks that a
fake xdg-open was started with that folder, and checks that the source's
SHA-256 did not change; after the scan (started with the mouse) the focus is
on the preview's heading, in view and with its ring, with the headline and the
counts in view, and a right-click on a thumbnail shows, through the test seam
(--test-context-menu-log), a menu with no item that saves, opens or
navigates. A second session scans (with the keyboard) and exports a copy
named in Latin-1 (not UTF-8) into a Latin-1 named folder, scans a copy whose
header is damaged (its sector shift reads 97) and expects the damaged-file
explanation, right-clicks the page and checks that the context menu offered
navigation and shows none, and asks the page to reload during a scan, which
must not happen. A third session removes the staging root while an export
runs and expects the done card all the same, with the files the export card
named on disk. Then, in a fourth session, it starts a preview of a
folder of 600 documents and closes the window while the engine runs: the
window must leave the screen at once, and the program must end with status 0
once the run has finished, leaving no staging folder behind. Screenshots of
the preview and the done card go to the artifacts folder.

Each step waits for the state it needs (an element on the page, a file, an
open held by fanotify, the window's own record of its page's progress), up
to a deadline far beyond what a busy machine takes, and checks on the way
that the window is still running. When the test fails, the artifacts folder
keeps the screen, each window's output and how it ended, and the message
ends with the last lines of the output of a window that died.

Usage: window_e2e.py GUI_EXE PUB_FILE ARTIFACTS_DIR
Only the standard library is used; WebDriver is plain HTTP.
"""
import base64
import ctypes
import glob
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open_hold import OpenHold  # noqa: E402

DRIVER = os.environ.get("KORVANE_WEBKIT_DRIVER", "/usr/bin/WebKitWebDriver")
HERE = os.path.dirname(os.path.abspath(__file__))

# How long one step may take before the test gives up on it. No step takes
# more than some seconds on an idle machine; this leaves room for a machine
# many times slower, or one kept busy by other builds. It only ends a step
# that would otherwise never end: nothing here asserts a speed.
PATIENCE = 300


class WindowEnded(AssertionError):
    """The window ended while the test still needed it."""


class WindowRun:
    """One run of korvane-gui through window_run.py. `command` starts it with
    the arguments it is given (WebKitWebDriver's browser binary, or run by
    the test itself); its output goes to WORK/NAME.log and how it ended to
    WORK/NAME.end, whose earlier copies are removed first. With `file_size_limit`
    (bytes) the window runs under that limit, as after ulimit -f."""

    def __init__(self, work, name, gui, file_size_limit=None):
        self.name = name
        self.log = os.path.join(work, f"{name}.log")
        self.end = os.path.join(work, f"{name}.end")
        self.events = os.path.join(work, f"{name}.events")
        self.command = os.path.join(work, f"{name}-start")
        self.quit = False  # set when the test itself ends the window
        for path in (self.log, self.end):
            if os.path.exists(path):
                os.remove(path)
        with open(self.command, "w") as f:
            limit = "" if file_size_limit is None else f"prlimit --fsize={file_size_limit} "
            f.write(f'#!/bin/sh\nexec {limit}/usr/bin/python3 "{HERE}/window_run.py" "{self.log}" "{self.end}" "{gui}" "$@"\n')
        os.chmod(self.command, 0o755)

    def ended(self):
        """How the window ended ("exit 0", "signal SIGSEGV"), or None while it runs."""
        try:
            with open(self.end) as f:
                return f.read().strip()
        except FileNotFoundError:
            return None

    def check_alive(self):
        end = self.ended()
        if end is not None:
            raise WindowEnded(f"the window ({self.name}) ended with {end}")

    def tail(self, count=30):
        """The last lines of the window's output."""
        try:
            with open(self.log, errors="replace") as f:
                return f.read().splitlines()[-count:]
        except FileNotFoundError:
            return []

    def event_lines(self):
        """The window's record of its page (--test-event-log), line by line."""
        try:
            with open(self.events) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_event(self, line, after=0):
        """Waits until the event record holds `line` past its first `after`
        lines; returns the number of lines up to and including it."""
        return self.wait_event_matching(lambda seen: seen == line, repr(line), after)[0]

    def wait_event_matching(self, match, what, after=0):
        """Waits until a line of the event record past its first `after` lines
        satisfies `match`; returns the number of lines up to and including
        it, and the line. A web process that ended is a failure of its own."""
        def seen():
            lines = self.event_lines()
            for i in range(after, len(lines)):
                if lines[i].startswith("web process ended"):
                    raise AssertionError(f"the window's {lines[i]} (waiting for {what})")
                if match(lines[i]):
                    return i + 1, lines[i]
            return None
        return wait_until(f"the window's {what}", seen, [self])


def wait_until(what, cond, windows=(), patience=PATIENCE, every=0.1):
    """Polls `cond` until it gives something true, and returns that; checks
    between polls that each window in `windows` still runs."""
    deadline = time.monotonic() + patience
    while True:
        value = cond()
        if value:
            return value
        for w in windows:
            w.check_alive()
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not so after {patience} s")
        time.sleep(every)


class Witness:
    """What a window test keeps when it fails: the screen, Xvfb's output, and
    each window's output, event record and end, in the artifacts folder."""

    def __init__(self, artifacts, tag):
        self.artifacts = artifacts
        self.tag = tag
        self.runs = []
        self.env = None
        self.xvfb_log = None

    def run(self, work, name, gui, file_size_limit=None):
        run = WindowRun(work, name, gui, file_size_limit)
        self.runs.append(run)
        return run

    def keep(self, error):
        """Keeps what there is and returns the failure message."""
        os.makedirs(self.artifacts, exist_ok=True)
        lines = [f"{self.tag}: {error}"]
        if self.env and display_answers(self.env):
            shot = os.path.join(self.artifacts, f"{self.tag}-failure.png")
            try:
                subprocess.run(["import", "-window", "root", shot], env=self.env, timeout=PATIENCE,
                               capture_output=True)
                lines.append(f"the screen: {shot}")
            except (OSError, subprocess.SubprocessError) as e:
                lines.append(f"the screen could not be kept: {e}")
        elif self.env:
            lines.append(f"the display {self.env.get('DISPLAY')} no longer answers")
        if self.xvfb_log and os.path.exists(self.xvfb_log):
            shutil.copyfile(self.xvfb_log, os.path.join(self.artifacts, f"{self.tag}-xvfb.log"))
        for run in self.runs:
            for path, suffix in ((run.log, "log"), (run.events, "events")):
                if os.path.exists(path):
                    shutil.copyfile(path, os.path.join(self.artifacts, f"{self.tag}-{run.name}.{suffix}"))
            end = run.ended()
            if end is None:
                end_text = "ended with its WebDriver session, unrecorded" if run.quit else "still running when the test failed"
            with open(os.path.join(self.artifacts, f"{self.tag}-{run.name}.end"), "w") as f:
                f.write((end or end_text) + "\n")
            if end is not None and (not run.quit or end != "exit 0"):
                lines.append(f"the window ({run.name}) ended with {end}; the last lines of its output:")
                lines += ["    " + line for line in run.tail()]
        lines.append(f"each window's output, event record and end: {self.artifacts}/{self.tag}-*")
        return "\n".join(lines)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(65536), b""):
            h.update(chunk)
    return h.hexdigest()


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        self.window = None  # the WindowRun of the session

    def call(self, method, path, body=None, timeout=PATIENCE):
        url = self.base + (f"/session/{self.session}" if self.session else "") + path
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            if self.window:
                self.window.check_alive()
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None
        except OSError:
            if self.window:
                self.window.check_alive()
            raise

    def start(self, window, args):
        """A session with a new window, `window` (a WindowRun) started with `args`
        and its event record; returns when the page has loaded."""
        self.window = window
        args = [*args, "--test-event-log", window.events]
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": window.command, "args": args}}}}
        value = self.call("POST", "/session", caps)
        self.session = value["sessionId"]
        window.wait_event("page loaded")

    def quit(self):
        if self.session:
            if self.window:
                self.window.quit = True
            try:
                self.call("DELETE", "")
            except Exception:
                pass
            self.session = None

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def find(self, css):
        value = self.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css):
        self.call("POST", f"/element/{self.find(css)}/click", {})

    def wait(self, css):
        """Waits for an element matching `css` on the page."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            if self.script("return document.querySelector(arguments[0]) !== null;", css):
                return
            if self.window:
                self.window.check_alive()
            time.sleep(0.2)
        page = self.script("return document.getElementById('app') ? document.getElementById('app').innerText : '';")
        raise AssertionError(f"{css} did not appear within {PATIENCE} s; the page shows:\n{page}")

    def wait_true(self, what, source, *args):
        """Waits until the script `source` returns something true; returns it."""
        return wait_until(what, lambda: self.script(source, *args), [self.window] if self.window else [], every=0.2)

    def next_frame(self):
        """Returns once the page has drawn two more frames."""
        self.call("POST", "/execute/async", {"script": "const done = arguments[arguments.length - 1];"
                                                       " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
                                             "args": []})

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def texts(self, css):
        return self.script("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);", css)

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)


def start_xvfb(env, procs, witness=None, work=None):
    """A display of the test's own: Xvfb picks a free number and writes it to
    a pipe once it accepts clients; returns when a client can open it. Its
    output goes to WORK/xvfb.log, which the witness keeps."""
    log = subprocess.DEVNULL
    if witness is not None and work is not None:
        witness.xvfb_log = os.path.join(work, "xvfb.log")
        log = open(witness.xvfb_log, "w")
    rfd, wfd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x2600x24", "-nolisten", "tcp"],
                            pass_fds=(wfd,), stdout=log, stderr=subprocess.STDOUT)
    procs.append(xvfb)
    os.close(wfd)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(rfd, 16)
        if not chunk:
            raise RuntimeError(f"Xvfb did not start: it ended with status {xvfb.wait()}")
        display += chunk
    os.close(rfd)
    env["DISPLAY"] = ":" + display.decode().strip()
    if witness is not None:
        witness.env = env
    wait_until(f"the display {env['DISPLAY']} answering", lambda: display_answers(env))


def display_answers(env):
    """Whether a client can open the display now."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(env["DISPLAY"].encode())
    if not dpy:
        return False
    xlib.XCloseDisplay(dpy)
    return True


def stop_processes(procs):
    """Ends the helper processes (Xvfb, the drivers) in reverse start order."""
    for p in reversed(procs):
        p.terminate()
        try:
            p.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            p.kill()


def start_driver(env, procs, log_path):
    """A WebKitWebDriver of its own, ready for a session."""
    port = free_port()
    log = open(log_path, "w")
    procs.append(subprocess.Popen([DRIVER, f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT))
    driver = WebDriver(port)

    def ready():
        try:
            driver.call("GET", "/status", timeout=PATIENCE)
            return True
        except OSError:
            return False
    wait_until("WebKitWebDriver answering", ready, every=0.2)
    return driver


def x_screenshot(env, path):
    """The whole X screen as a PNG (ImageMagick's import)."""
    subprocess.run(["import", "-window", "root", path], env=env, check=True, timeout=PATIENCE)


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def gui_window_id(env):
    """The X id of korvane-gui's top-level window, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, timeout=PATIENCE).stdout
    for line in tree.splitlines():
        if '"Korvane": ("korvane-gui"' in line:
            return int(line.split()[0], 16)
    return None


def is_mapped(env, wid):
    info = subprocess.run(["xwininfo", "-id", hex(wid)], env=env, capture_output=True, text=True, timeout=PATIENCE).stdout
    return "Map State: IsViewable" in info


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def focus_window(env):
    """Gives korvane-gui's window the keyboard focus, as a window manager does
    when a window is mapped (Xvfb has none): without it the page is not
    focused, and :focus matches nothing."""
    wid = wait_until("the window on the screen", lambda: gui_window_id(env))
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(env["DISPLAY"].encode())
    check(dpy, "the test could not open the X display")
    xlib.XSetInputFocus(dpy, wid, 2, 0)  # RevertToParent, CurrentTime
    xlib.XFlush(dpy)
    xlib.XCloseDisplay(dpy)


def x_input(env, steps):
    """Plays pointer and key events through the X server's XTEST extension,
    as a user's mouse and keyboard would: ("move", x, y), ("button", n,
    pressed), ("key", keysym name, pressed)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XStringToKeysym.restype = ctypes.c_ulong
    xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = xlib.XOpenDisplay(env["DISPLAY"].encode())
    check(dpy, "the test could not open the X display")
    for step in steps:
        if step[0] == "move":
            xtst.XTestFakeMotionEvent(dpy, -1, step[1], step[2], 0)
        elif step[0] == "button":
            xtst.XTestFakeButtonEvent(dpy, step[1], 1 if step[2] else 0, 0)
        else:
            code = xlib.XKeysymToKeycode(dpy, xlib.XStringToKeysym(step[1].encode()))
            xtst.XTestFakeKeyEvent(dpy, code, 1 if step[2] else 0, 0)
        xlib.XFlush(dpy)
        time.sleep(0.05)
    xlib.XCloseDisplay(dpy)


def window_origin(env, wid):
    """The window's top-left corner on the screen."""
    info = subprocess.run(["xwininfo", "-id", hex(wid)], env=env, capture_output=True, text=True, timeout=PATIENCE).stdout
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    return int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])


def close_window(display_name, wid):
    """What a window manager sends when the user closes a window: a
    WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display_name.encode())
    check(dpy, "the test could not open the X display")
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = wid
    ev.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    xlib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
    xlib.XFlush(dpy)
    xlib.XCloseDisplay(dpy)


def focus_state(driver):
    """The focused element's id, whether it lies wholly inside the viewport,
    and its outline."""
    return driver.script(
        "const e = document.activeElement; const r = e.getBoundingClientRect(); const s = getComputedStyle(e);"
        "return {id: e.id || e.tagName, inView: r.top >= 0 && r.bottom <= window.innerHeight,"
        " ring: s.outlineStyle + ' ' + s.outlineWidth, pageFocused: document.hasFocus()};")


def check_preview_in_view(driver, how):
    """After a scan: the preview's heading has the focus and its ring, and the
    headline and the counts are inside the viewport."""
    focus = focus_state(driver)
    check(focus["id"] == "preview-heading" and focus["inView"] and focus["ring"] == "solid 3px",
          f"focus after a scan started with the {how}: {focus}")
    seen = driver.script(
        "return ['.headline', '.tallies'].every(css => { const r = document.querySelector(css).getBoundingClientRect();"
        " return r.top >= 0 && r.bottom <= window.innerHeight; });")
    check(seen, f"the headline and the counts are out of view after a scan started with the {how}")


# Context-menu items that save, open something or navigate (WebKit's nicks).
LEAVING_ITEMS = {"go-back", "go-forward", "stop", "reload", "open-link", "open-link-in-new-window",
                 "download-link-to-disk", "open-image-in-new-window", "download-image-to-disk",
                 "open-frame-in-new-window", "open-video-in-new-window", "open-audio-in-new-window",
                 "download-video-to-disk", "download-audio-to-disk"}


def right_click_menu(env, menu_log, x, y, window):
    """Right-clicks the screen point and returns the context menu's logged
    (offered, shown) actions; the menu is closed again."""
    def logged():
        if not os.path.exists(menu_log):
            return []
        with open(menu_log) as f:
            return f.read().splitlines()
    count = len(logged())
    x_input(env, [("move", x, y), ("button", 3, True), ("button", 3, False)])
    lines = wait_until("a context menu asked for", lambda: len(logged()) > count and logged(), [window])
    x_input(env, [("key", "Escape", True), ("key", "Escape", False)])
    offered, shown = (set(part.split(": ", 1)[1].split()) for part in lines[count].split(" | "))
    return offered, shown


def padded_copy(pub, path, size):
    """A copy of `pub` grown to `size` bytes with a hole at its end: the
    engine reads it as the same document, and every digest and read of it
    takes a while, so a run lasts long enough to act during it."""
    shutil.copyfile(pub, path)
    os.truncate(path, size)


def files_under(folder):
    """Every file in `folder` and its subfolders; none when it is gone."""
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names]


def held_open(path, nth):
    """An OpenHold of the nth open of `path`, ready, or the test fails."""
    hold = OpenHold(path, nth)
    check(hold.ready, hold.why_not)
    return hold


DAMAGED = "The file didn't read the way a Publisher file normally does, so rather than guess, the scan stopped."


def write_answers(path, lines):
    """The open dialog's answers for --test-dialog-answers, one a line."""
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))


def no_alert(driver, what):
    """Fails with `what` and the alert's words when the page shows an alert."""
    check(driver.script("return document.querySelector('[role=alert]') === null;"),
          f"{what}: " + str(driver.texts("[role='alert'] h2, [role='alert'] p")))


def choose(driver):
    """Picks what the open dialog answers with."""
    driver.wait("#dropzone")
    driver.click("#dropzone")
    driver.wait("#dropzone .chosen-path")


def choose_and_scan(driver):
    """Picks what the open dialog answers with and starts its scan with a click."""
    choose(driver)
    driver.click("#scan-btn")


def thumbnails_loaded(driver, what):
    """Waits until the gallery's pictures are decoded; returns them."""
    return driver.wait_true(
        f"the thumbnails of {what} decoded",
        "const t = [...document.querySelectorAll('.gallery img')].map(i => ({src: (i.getAttribute('src') || '').slice(0, 23),"
        " loaded: i.complete && i.naturalWidth > 0, alt: i.alt})); return t.length > 0 && t.every(i => i.loaded) ? t : null;")


def names_and_damage(driver, witness, gui, pub, work, env):
    """A Latin-1 named copy scanned and exported; a damaged header explained
    as damage; the context menu without navigation; no reload while a
    command runs."""
    wb = os.fsencode(work)
    source = wb + b"/Caf\xe9 menu.pub"
    shutil.copyfile(pub, source)
    digest_before = sha256(source)
    export_dir = wb + b"/Export \xe9t\xe9"
    damaged = os.path.join(work, "Newsletter 2016.pub")
    with open(pub, "rb") as f:
        data = bytearray(f.read())
    data[30:32] = (97).to_bytes(2, "little")  # the header's sector shift
    with open(damaged, "wb") as f:
        f.write(data)
    slow = os.path.join(work, "Slow.pub")
    padded_copy(pub, slow, 400 * 1024 * 1024)
    answers = os.path.join(work, "dialog-answers-names")
    with open(answers, "wb") as f:
        f.write(b"\n".join([source, export_dir, os.fsencode(damaged), os.fsencode(slow)]) + b"\n")
    menu_log = os.path.join(work, "context-menus")
    shown = lambda b: b.decode("utf-8", "replace")

    window = witness.run(work, "names", gui)
    driver.start(window, ["--automation", "--test-dialog-answers", answers, "--test-context-menu-log", menu_log])
    driver.wait("#dropzone")
    driver.click("#dropzone")
    driver.wait("#dropzone .chosen-path")
    check(driver.text("#dropzone .chosen-path") == shown(source), f"the Latin-1 name is shown: {driver.text('#dropzone .chosen-path')!r}")
    # This scan is started with the keyboard: Tab from the drop zone, Enter.
    focus_window(env)
    driver.script("document.getElementById('dropzone').focus();")
    x_input(env, [("key", "Tab", True), ("key", "Tab", False)])
    driver.wait_true("the scan button focused by Tab from the drop zone",
                     "return document.activeElement && document.activeElement.id === 'scan-btn';")
    x_input(env, [("key", "Return", True), ("key", "Return", False)])
    driver.wait(".preview-card, [role='alert']")
    no_alert(driver, "the Latin-1 named copy could not be scanned")
    headline = driver.text(".headline")
    check(headline.startswith("Read “Caf\ufffd menu.pub”: "), f"headline: {headline!r}")
    images = driver.script("return Number(document.querySelectorAll('.tally-value')[2].textContent);")
    thumbs = thumbnails_loaded(driver, "the Latin-1 named copy's pictures")
    check(images > 0 and all(t["loaded"] for t in thumbs), f"thumbnails of the Latin-1 named copy's pictures: {thumbs}")
    check_preview_in_view(driver, "keyboard")
    export_list = driver.texts(".export-card li")
    check(export_list[:4] == ["recovered.pdf", "recovered.rtf", "recovered.docx", "recovered.txt"] and
          len(export_list) == 4 + images, f"the export card names the engine's files: {export_list}")
    driver.click("#export-btn")
    driver.wait(".done-card, [role='alert']")
    no_alert(driver, "the Latin-1 named copy could not be exported")
    check(driver.text(".done-card strong") == shown(export_dir), f"the done card: {driver.text('.done-card strong')!r}")
    written = sorted(os.fsdecode(n) for n in os.listdir(export_dir))
    check(written == sorted(export_list), f"the export wrote what its card named: {written} vs {export_list}")
    check(sha256(source) == digest_before, "the Latin-1 named source is unchanged")

    # A damaged header whose numbers hold 97 is a damaged file, not an old one.
    driver.click("#reset-btn")
    choose_and_scan(driver)
    driver.wait("[role='alert'], .preview-card")
    why = driver.texts(".friendly-error p")
    check(why and why[0] == DAMAGED, f"the damaged header's explanation: {why}")

    # The web view's context menu offers no navigation.
    driver.click("#reset-btn")
    driver.wait("#dropzone")
    x, y = window_origin(env, gui_window_id(env))
    offered, shown_items = right_click_menu(env, menu_log, x + 40, y + 40, window)
    navigation = {"go-back", "go-forward", "stop", "reload"}
    check(navigation & offered, f"the web view offered no navigation to remove: {offered}")
    check(not LEAVING_ITEMS & shown_items, f"the context menu still navigates: {shown_items}")

    # No reload while a command runs: the page keeps its state and its scan.
    # The scan is held at the engine's read of the source, so the reload is
    # asked for while it certainly runs; the page is loaded once all along.
    driver.click("#dropzone")
    driver.wait("#dropzone .chosen-path")
    driver.script("window.__notReloaded = true;")
    hold = held_open(slow, 3)
    try:
        driver.click("#scan-btn")
        driver.wait(".working-card")
        check(hold.wait_until_held(PATIENCE), "the scan never read its source")
        focus_window(env)
        x_input(env, [("key", "F5", True), ("key", "F5", False),
                      ("key", "Control_L", True), ("key", "r", True), ("key", "r", False), ("key", "Control_L", False)])
        driver.script("location.reload();")
        check(driver.script("return window.__notReloaded === true && document.querySelector('.working-card') !== null;"),
              "the page was reloaded while its scan ran")
        hold.release()
    finally:
        hold.close()
    driver.wait(".preview-card, [role='alert']")
    check(driver.script("return window.__notReloaded === true;"), "the page was reloaded while its scan ran")
    check(driver.text(".headline").startswith("Read “Slow.pub”: "), "the scan ran through to its preview")
    loads = window.event_lines().count("page loaded")
    check(loads == 1, f"the page was loaded {loads} times")
    driver.quit()


def export_while_staging_is_removed(driver, witness, gui, pub, work, env):
    """Removes the staging root while an export runs, as a clean-up tool or a
    user clearing ~/.local/share would: the export still ends on the done
    card, and the folder holds what the export card named. The export is
    held at its digest of the source after recovery (its fourth open of it,
    after the window's check and the engine's digest and read), when every
    export file is written and the run has not ended."""
    source = os.path.join(work, "Removed staging.pub")
    padded_copy(pub, source, 300 * 1024 * 1024)
    export_dir = os.path.join(work, "Written anyway")
    answers = os.path.join(work, "dialog-answers-staging")
    with open(answers, "w") as f:
        f.write(f"{source}\n{export_dir}\n")
    staging = os.path.join(env["XDG_DATA_HOME"], "com.almeric.korvane", "preview-staging")
    window = witness.run(work, "staging", gui)
    driver.start(window, ["--automation", "--test-dialog-answers", answers])
    choose_and_scan(driver)
    driver.wait(".preview-card, [role='alert']")
    export_list = driver.texts(".export-card li")
    hold = held_open(source, 4)
    try:
        driver.click("#export-btn")
        check(hold.wait_until_held(PATIENCE), "the export never took its digest after recovery")
        check(os.path.isdir(export_dir) and os.listdir(export_dir), "the export did not start writing")
        check(driver.script("return document.querySelector('.working-card') !== null;"),
              "the export ended before the staging root could be removed during it")
        shutil.rmtree(staging)
        hold.release()
    finally:
        hold.close()
    driver.wait(".done-card, [role='alert']")
    no_alert(driver, "the export was told as failed")
    check(driver.text(".done-card strong") == export_dir, f"the done card: {driver.text('.done-card strong')!r}")
    written = sorted(os.listdir(export_dir))
    check(written == sorted(export_list), f"the export wrote what its card named: {written} vs {export_list}")
    driver.quit()


def close_during_a_folder_preview(driver, witness, gui, pub, work, env):
    """Closes the window while a preview of a large folder runs; returns when
    the program has ended. The last document of the folder is a copy of its
    own, whose first open is held: when it is held, the others are recovered
    and the run has not ended, until the window is off the screen."""
    folder = os.path.join(work, "Many flyers")
    os.makedirs(folder)
    for i in range(599):
        os.link(pub, os.path.join(folder, f"flyer {i:03}.pub"))
    last = os.path.join(folder, "flyer 599.pub")
    shutil.copyfile(pub, last)
    answers = os.path.join(work, "dialog-answers-folder")
    with open(answers, "w") as f:
        f.write(f"{folder}\n")
    staging = os.path.join(env["XDG_DATA_HOME"], "com.almeric.korvane", "preview-staging")

    def written():
        """The pictures the process's preview wrote so far, in its own folder."""
        return [n for d in glob.glob(os.path.join(staging, "run-*", "exports")) for n in os.listdir(d)]

    window = witness.run(work, "folder", gui)
    driver.start(window, ["--automation", "--test-dialog-answers", answers])
    hold = held_open(last, 1)
    try:
        choose_and_scan(driver)
        check(hold.wait_until_held(PATIENCE), "the folder preview never reached its last document")
        check(written(), "the folder preview wrote nothing before its last document")
        check(driver.script("return document.querySelector('.working-card') !== null;"),
              "the preview ended before the window could be closed during it")
        wid = gui_window_id(env)
        check(wid is not None, "the window was not found on the screen")
        written_at_close = len(written())
        window.quit = True
        close_window(env["DISPLAY"], wid)
        wait_until("the window off the screen after it was closed", lambda: not is_mapped(env, wid), [window])
        check(window.ended() is None, f"the program ended ({window.ended()}) before its run had finished")
        hold.release()
    finally:
        hold.close()
    status = wait_until("the program ending after its window was closed", window.ended)
    check(status == "exit 0", f"the program ended with {status} after its window was closed")
    left = files_under(staging)
    check(not left, f"the staging folder still holds {len(left)} files ({written_at_close} written when closed)")


def main():
    gui, pub, artifacts = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="korvane-e2e-")
    procs = []
    driver = None
    witness = Witness(artifacts, "window")
    try:
        # The source is copied so that its name and place are the test's own.
        # A placeholder's name inside the file name must reach the engine as is.
        source = os.path.join(work, "Flyer {exportDir} sample.pub")
        shutil.copyfile(pub, source)
        digest_before = sha256(source)
        export_dir = os.path.join(work, "Recovered files")
        answers = os.path.join(work, "dialog-answers")
        with open(answers, "w") as f:
            f.write(f"{source}\n{export_dir}\n")

        # A fake xdg-open records what it was asked to open.
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        opened = os.path.join(work, "xdg-open.log")
        fake = os.path.join(bin_dir, "xdg-open")
        with open(fake, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}.tmp"\nmv "{opened}.tmp" "{opened}"\n')
        os.chmod(fake, 0o755)

        env = dict(os.environ)
        env.update({
            "HOME": os.path.join(work, "home"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "PATH": bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
        })
        for key in ("HOME", "XDG_DATA_HOME"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)

        start_xvfb(env, procs, witness, work)
        driver = start_driver(env, procs, os.path.join(artifacts, "webdriver.log"))

        menu_log = os.path.join(work, "context-menus-first")
        window = witness.run(work, "first", gui)
        driver.start(window, ["--automation", "--test-dialog-answers", answers, "--test-context-menu-log", menu_log])
        driver.wait("#dropzone")
        check(driver.script("return document.title;") == "Korvane — preview", "the start title")
        focus_window(env)

        # Choose by the (seamed) file dialog, then scan.
        driver.click("#dropzone")
        driver.wait("#dropzone .chosen-path")
        check(driver.text("#dropzone .chosen-path") == source, "the chosen path is shown")
        driver.click("#scan-btn")
        driver.wait(".preview-card, [role='alert']")
        no_alert(driver, "the scan failed")
        headline = driver.text(".headline")
        check(headline.startswith("Read “Flyer {exportDir} sample.pub”: "), f"headline: {headline}")
        tallies = driver.texts(".tally")
        check(len(tallies) == 3, f"three tallies: {tallies}")
        images = driver.script("return Number(document.querySelectorAll('.tally-value')[2].textContent);")
        check(images > 0, f"the file's pictures are counted: {tallies}")
        check_preview_in_view(driver, "mouse")
        integrity = driver.text(".integrity-card h2")
        check(f"SHA-256 {digest_before[:12]}… identical before and after the scan" in integrity, f"checksum line: {integrity}")
        # Thumbnails: real JPEG data decoded by the web view.
        thumbs = thumbnails_loaded(driver, "the file's pictures")
        check(all(t["src"] == "data:image/jpeg;base64," and t["loaded"] for t in thumbs), f"thumbnails: {thumbs}")
        check(thumbs[0]["alt"].startswith("Picture 1 of "), f"alt text: {thumbs[0]['alt']}")
        # A thumbnail's context menu: nothing that saves, opens or navigates.
        rect = driver.script("const i = document.querySelector('.gallery img'); i.scrollIntoView({block: 'center'});"
                             " const r = i.getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2};")
        x, y = window_origin(env, gui_window_id(env))
        offered, shown_items = right_click_menu(env, menu_log, x + int(rect["x"]), y + int(rect["y"]), window)
        check({"download-image-to-disk", "open-image-in-new-window"} & offered,
              f"the right-click did not reach a picture: {offered}")
        check(not LEAVING_ITEMS & shown_items, f"the thumbnail's menu saves, opens or navigates: {shown_items}")
        driver.script("window.scrollTo(0, 0);")
        # The export card names the documents first, then the pictures.
        export_list = driver.texts(".export-card li")
        stem = "Flyer {exportDir} sample"
        check(export_list[:4] == [stem + ".pdf", stem + ".rtf", stem + ".docx", stem + ".txt"],
              f"the export card names the documents first: {export_list}")
        check(len(export_list) == 4 + images and all(n.startswith(stem + "-img") for n in export_list[4:]),
              f"then one picture per recovered image: {export_list}")
        # The window is made tall enough that the screenshot holds the whole
        # preview, counts and pictures included; then back to its own size.
        rect = driver.call("GET", "/window/rect")
        tall = min(int(driver.script("return document.documentElement.scrollHeight;")) + 40, 2560)
        driver.call("POST", "/window/rect", {"width": rect["width"], "height": tall})
        driver.wait_true("the window made tall", "return window.innerHeight >= arguments[0];", tall - 40)
        driver.next_frame()
        # WebKit's own snapshot leaves decoded thumbnails out, so the screen
        # itself is captured too (what a person would see).
        driver.screenshot(os.path.join(artifacts, "window-preview.png"))
        x_screenshot(env, os.path.join(artifacts, "window-preview-screen.png"))
        driver.call("POST", "/window/rect", {"width": rect["width"], "height": rect["height"]})

        # Export into the (seamed) folder dialog's answer.
        driver.click("#export-btn")
        driver.wait(".done-card, [role='alert']")
        no_alert(driver, "the export failed")
        check(driver.text(".done-banner") == "✓ Exported — and your original is still untouched", "done banner")
        check(driver.text(".done-card strong") == export_dir, "the done card shows the picked folder")
        written = sorted(os.listdir(export_dir))
        check(written == sorted(export_list), f"the export wrote what its card named: {written} vs {export_list}")
        driver.script("document.querySelector('.done-card').scrollIntoView();")
        driver.next_frame()
        driver.screenshot(os.path.join(artifacts, "window-done.png"))
        x_screenshot(env, os.path.join(artifacts, "window-done-screen.png"))

        driver.click("#reveal-btn")
        wait_until("xdg-open started", lambda: os.path.exists(opened), [window])
        with open(opened) as f:
            check(f.read().splitlines() == [export_dir], "xdg-open was started with the export folder")

        check(sha256(source) == digest_before, "the source is unchanged")
        driver.quit()

        names_and_damage(driver, witness, gui, pub, work, env)
        export_while_staging_is_removed(driver, witness, gui, pub, work, env)
        close_during_a_folder_preview(driver, witness, gui, source, work, env)
        print("window end to end: ok")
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
