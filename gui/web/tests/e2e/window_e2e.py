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
SHA-256 did not change. Then, in a second session, it starts a preview of a
folder of 600 documents and closes the window while the engine runs: the
window must leave the screen at once, and the program must end with status 0
once the run has finished, leaving no staging folder behind. Screenshots of
the preview and the done card go to the artifacts folder.

Usage: window_e2e.py GUI_EXE PUB_FILE ARTIFACTS_DIR
Only the standard library is used; WebDriver is plain HTTP.
"""
import base64
import ctypes
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

DRIVER = os.environ.get("KORVANE_WEBKIT_DRIVER", "/usr/bin/WebKitWebDriver")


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

    def call(self, method, path, body=None, timeout=60):
        url = self.base + (f"/session/{self.session}" if self.session else "") + path
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self.call("POST", "/session", caps, timeout=120)
        self.session = value["sessionId"]

    def quit(self):
        if self.session:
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

    def wait(self, css, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.script("return document.querySelector(arguments[0]) !== null;", css):
                return
            time.sleep(0.2)
        page = self.script("return document.getElementById('app') ? document.getElementById('app').innerText : '';")
        raise AssertionError(f"{css} did not appear; the page shows:\n{page}")

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def texts(self, css):
        return self.script("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);", css)

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)


def x_screenshot(env, path):
    """The whole X screen as a PNG (ImageMagick's import)."""
    subprocess.run(["import", "-window", "root", path], env=env, check=True, timeout=60)


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def gui_window_id(env):
    """The X id of korvane-gui's top-level window, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True, timeout=30).stdout
    for line in tree.splitlines():
        if '"Korvane": ("korvane-gui"' in line:
            return int(line.split()[0], 16)
    return None


def is_mapped(env, wid):
    info = subprocess.run(["xwininfo", "-id", hex(wid)], env=env, capture_output=True, text=True, timeout=30).stdout
    return "Map State: IsViewable" in info


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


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


def close_during_a_folder_preview(driver, gui, pub, work, env):
    """Closes the window while a preview of a large folder runs; returns when
    the program has ended."""
    folder = os.path.join(work, "Many flyers")
    os.makedirs(folder)
    for i in range(600):
        os.link(pub, os.path.join(folder, f"flyer {i:03}.pub"))
    answers = os.path.join(work, "dialog-answers-folder")
    with open(answers, "w") as f:
        f.write(f"{folder}\n")
    # The window is started through a wrapper that keeps its exit status.
    status_file = os.path.join(work, "gui-status")
    wrapper = os.path.join(work, "gui-wrapper")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\n"{gui}" "$@"\necho $? > "{status_file}"\n')
    os.chmod(wrapper, 0o755)
    staging = os.path.join(env["XDG_DATA_HOME"], "com.almeric.korvane", "preview-staging")
    exports = os.path.join(staging, "exports")

    driver.start(wrapper, ["--automation", "--test-dialog-answers", answers])
    driver.wait("#dropzone")
    driver.click("#dropzone")
    driver.wait("#dropzone .chosen-path")
    driver.click("#scan-btn")
    deadline = time.time() + 60
    while time.time() < deadline and not (os.path.isdir(exports) and os.listdir(exports)):
        time.sleep(0.05)
    check(os.path.isdir(exports) and os.listdir(exports), "the folder preview did not start writing")
    check(driver.script("return document.querySelector('.working-card') !== null;"),
          "the preview ended before the window could be closed during it")
    wid = gui_window_id(env)
    check(wid is not None, "the window was not found on the screen")
    written_at_close = len(os.listdir(exports))
    close_window(env["DISPLAY"], wid)

    deadline = time.time() + 5
    while time.time() < deadline and is_mapped(env, wid):
        time.sleep(0.05)
    check(not is_mapped(env, wid), "the window stayed on the screen after it was closed")
    deadline = time.time() + 180
    while time.time() < deadline and not os.path.exists(status_file):
        time.sleep(0.1)
    check(os.path.exists(status_file), "the program did not end after its window was closed")
    with open(status_file) as f:
        status = f.read().strip()
    check(status == "0", f"the program ended with status {status} after its window was closed")
    left = [os.path.join(d, n) for d, _, names in os.walk(staging) for n in names] if os.path.exists(staging) else []
    check(not left, f"the staging folder still holds {len(left)} files ({written_at_close} written when closed)")


def main():
    gui, pub, artifacts = (os.path.abspath(a) for a in sys.argv[1:4])
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="korvane-e2e-")
    procs = []
    driver = None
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
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
        os.chmod(fake, 0o755)

        env = dict(os.environ)
        env.update({
            "HOME": os.path.join(work, "home"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "PATH": bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
        })
        for key in ("HOME", "XDG_DATA_HOME"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)

        # Xvfb picks a free display number and writes it to the pipe.
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x2600x24", "-nolisten", "tcp"],
                                pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(wfd)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(rfd, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            display += chunk
        os.close(rfd)
        env["DISPLAY"] = ":" + display.decode().strip()

        port = free_port()
        log = open(os.path.join(artifacts, "webdriver.log"), "w")
        procs.append(subprocess.Popen([DRIVER, f"--port={port}"], env=env, stdout=log, stderr=subprocess.STDOUT))
        driver = WebDriver(port)
        deadline = time.time() + 30
        while True:
            try:
                driver.call("GET", "/status", timeout=2)
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)

        driver.start(gui, ["--automation", "--test-dialog-answers", answers])
        driver.wait("#dropzone")
        check(driver.script("return document.title;") == "Korvane — preview", "the start title")

        # Choose by the (seamed) file dialog, then scan.
        driver.click("#dropzone")
        driver.wait("#dropzone .chosen-path")
        check(driver.text("#dropzone .chosen-path") == source, "the chosen path is shown")
        driver.click("#scan-btn")
        driver.wait(".preview-card, [role='alert']", timeout=120)
        check(driver.script("return document.querySelector('[role=alert]') === null;"),
              "the scan failed: " + str(driver.texts("[role='alert'] p")))
        headline = driver.text(".headline")
        check(headline.startswith("Read “Flyer {exportDir} sample.pub”: "), f"headline: {headline}")
        tallies = driver.texts(".tally")
        check(len(tallies) == 3, f"three tallies: {tallies}")
        images = driver.script("return Number(document.querySelectorAll('.tally-value')[2].textContent);")
        check(images > 0, f"the file's pictures are counted: {tallies}")
        integrity = driver.text(".integrity-card h2")
        check(f"SHA-256 {digest_before[:12]}… identical before and after the scan" in integrity, f"checksum line: {integrity}")
        # Thumbnails: real JPEG data decoded by the web view.
        deadline = time.time() + 20
        thumbs = []
        while time.time() < deadline:
            thumbs = driver.script(
                "return [...document.querySelectorAll('.gallery img')].map(i => ({src: (i.getAttribute('src') || '').slice(0, 23),"
                " loaded: i.complete && i.naturalWidth > 0, alt: i.alt}));")
            if thumbs and all(t["loaded"] for t in thumbs):
                break
            time.sleep(0.2)
        check(thumbs and all(t["src"] == "data:image/jpeg;base64," and t["loaded"] for t in thumbs), f"thumbnails: {thumbs}")
        check(thumbs[0]["alt"].startswith("Picture 1 of "), f"alt text: {thumbs[0]['alt']}")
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
        tall = driver.script("return document.documentElement.scrollHeight;")
        driver.call("POST", "/window/rect", {"width": rect["width"], "height": min(int(tall) + 40, 2560)})
        time.sleep(0.5)
        # WebKit's own snapshot leaves decoded thumbnails out, so the screen
        # itself is captured too (what a person would see).
        driver.screenshot(os.path.join(artifacts, "window-preview.png"))
        x_screenshot(env, os.path.join(artifacts, "window-preview-screen.png"))
        driver.call("POST", "/window/rect", {"width": rect["width"], "height": rect["height"]})

        # Export into the (seamed) folder dialog's answer.
        driver.click("#export-btn")
        driver.wait(".done-card, [role='alert']", timeout=120)
        check(driver.script("return document.querySelector('[role=alert]') === null;"),
              "the export failed: " + str(driver.texts("[role='alert'] p")))
        check(driver.text(".done-banner") == "✓ Exported — and your original is still untouched", "done banner")
        check(driver.text(".done-card strong") == export_dir, "the done card shows the picked folder")
        written = sorted(os.listdir(export_dir))
        check(written == sorted(export_list), f"the export wrote what its card named: {written} vs {export_list}")
        driver.script("document.querySelector('.done-card').scrollIntoView();")
        time.sleep(0.3)
        driver.screenshot(os.path.join(artifacts, "window-done.png"))
        x_screenshot(env, os.path.join(artifacts, "window-done-screen.png"))

        driver.click("#reveal-btn")
        deadline = time.time() + 10
        while not os.path.exists(opened) and time.time() < deadline:
            time.sleep(0.1)
        with open(opened) as f:
            check(f.read().splitlines() == [export_dir], "xdg-open was started with the export folder")

        check(sha256(source) == digest_before, "the source is unchanged")
        driver.quit()

        close_during_a_folder_preview(driver, gui, source, work, env)
        print("window end to end: ok")
        return 0
    finally:
        if driver:
            driver.quit()
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
