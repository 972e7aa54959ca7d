"""Drives the real window through WebKitWebDriver and prints what the page saw.

usage: bridge_check.py <korvane-gui> <dialog answers file> <snippet path> [<dropped path>...]
       bridge_check.py --export <korvane-gui> <input> <export folder>

With dropped paths, drag_source.py then drags them from another window onto
the page, and the drag-and-drop events the page received are listed too.

With --export, the page runs one export of <input> into <export folder>
("export"), then asks the window for its address ("alive"): whatever the
export met, the window must still answer.

Prints one JSON object: each check's name and the value the page got.

The window is started through gui/web/tests/e2e/window_run.py, so that its
output ($ART/$TAG.log), how it ended ($ART/$TAG.end) and, on a failure, the
screen ($ART/$TAG-screen.png) are kept in the artifacts folder named by ART;
a failure ends with the last lines of the window's output. Each wait allows
some minutes and stops when the window has ended.
"""
import json
import os
import subprocess
import sys
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "web", "tests", "e2e"))
# PATIENCE: how long one step may take before the check gives up on it, far
# beyond what a busy machine takes. Nothing here asserts a speed.
from window_e2e import PATIENCE, WindowRun, free_port, wait_until  # noqa: E402


def call(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=PATIENCE) as r:
            return json.loads(r.read().decode())["value"]
    except urllib.error.HTTPError as e:
        raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode()}") from None


# A call as the page's bridge makes it: the message carries an id, and the
# window answers by calling window.__korvaneReply(id, envelope); answers to
# other ids go on to the page's own bridge.
POST = ("const post = (handler, message) => new Promise((resolve, reject) => {"
        " const id = window.__checkId = (window.__checkId || 1000000) + 1;"
        " const page = window.__korvaneReply;"
        " window.__korvaneReply = (i, e) => {"
        "  if (i !== id) return page && page(i, e);"
        "  window.__korvaneReply = page; e.ok ? resolve(e.value) : reject(e.error); };"
        " window.webkit.messageHandlers[handler].postMessage({id, ...message}); });")
INVOKE = POST + "return await post('korvaneInvoke', {command: arguments[0], args: arguments[1]});"
DIALOG = POST + "return await post('korvaneDialog', arguments[0]);"


def with_window(exe, args, checks):
    """Starts the window through WebKitWebDriver with `args`, waits for its
    page, calls checks(run, results, port, base, window) and returns the
    results."""
    art = os.environ.get("ART") or os.path.join(os.getcwd(), "test-artifacts")
    tag = os.environ.get("TAG", "bridge")
    os.makedirs(art, exist_ok=True)
    window = WindowRun(art, tag, exe)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    results = {}
    try:
        def driver_answers():
            try:
                call(port, "GET", "/status")
                return True
            except OSError:
                return False
        wait_until("WebKitWebDriver answering", driver_answers)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": window.command, "args": args}}}}
        session = call(port, "POST", "/session", caps)["sessionId"]
        base = f"/session/{session}"

        def run(name, script, script_args=()):
            # The last argument of an async script is the callback.
            wrapped = ("const done = arguments[arguments.length - 1];"
                       "(async () => {" + script + "})().then(v => done({ok: v}), e => done({err: String(e && e.message || e)}));")
            try:
                results[name] = call(port, "POST", base + "/execute/async", {"script": wrapped, "args": list(script_args)})
            except (RuntimeError, OSError) as e:
                results[name] = {"gone": str(e)}

        wait_until("the page loaded", lambda: call(port, "POST", base + "/execute/sync",
                                                     {"script": "return document.readyState", "args": []}) == "complete",
                   [window])
        checks(run, results, port, base, window)
        try:
            call(port, "DELETE", base)
        except (RuntimeError, OSError):
            pass  # closing the session may find the window already gone
    except Exception:
        subprocess.run(["import", "-window", "root", os.path.join(art, f"{tag}-screen.png")], timeout=PATIENCE,
                       capture_output=True)
        ended = window.ended()
        print(f"the window {'ended with ' + ended if ended else 'was still running'}; its last output ({window.log}):",
              *("    " + line for line in window.tail()), sep="\n", file=sys.stderr)
        raise
    finally:
        driver.terminate()
        driver.wait(timeout=PATIENCE)
    return results


def bridge_checks(snippet, dropped):
    def checks(run, results, port, base, window):
        results["url"] = call(port, "GET", base + "/url")
        run("snippet", INVOKE, ["read_text_snippet", {"path": snippet, "maxChars": 5}])
        run("unknown", INVOKE, ["nope", {}])
        run("bad_args", INVOKE, ["make_thumbnails", {"paths": [], "maxEdge": -1}])
        run("outside", INVOKE, ["read_text_snippet", {"path": "/etc/hostname", "maxChars": 5}])
        run("discard", INVOKE, ["discard_preview_staging", {}])
        run("dialog_first", DIALOG, [{"directory": False, "filters": [{"name": "Supported files", "extensions": ["pub"]}]}])
        run("dialog_second", DIALOG, [{"directory": True, "filters": []}])
        # Options of the wrong types are read as absent; the window stays up.
        run("dialog_odd_options", DIALOG, [{"directory": "yes", "filters": 5}])
        run("eval", "try { return eval('1 + 1'); } catch (e) { return 'blocked'; }")
        run("window_open", "return window.open('korvane://localhost/index.html') === null ? 'none' : 'opened';")
        if dropped:
            call(port, "POST", base + "/execute/sync", {"script": (
                "window.__events = []; window.__korvaneDragDrop = e => window.__events.push(e); return true;"),
                "args": []})
            source = os.path.join(HERE, "drag_source.py")
            subprocess.run([sys.executable, source, "480", "350", *dropped], timeout=PATIENCE, check=True,
                           stdout=subprocess.DEVNULL)

            def events():
                return call(port, "POST", base + "/execute/sync", {"script": "return window.__events;", "args": []})
            # The window tells the page of the drop once it has its data.
            wait_until("the drop told to the page", lambda: any(e.get("type") == "drop" for e in events()), [window])
            results["drag"] = events()
        run("navigate", "window.location.href = 'https://example.invalid/'; await new Promise(r => setTimeout(r, 500)); return location.href;")
    return checks


def export_checks(source, folder):
    def checks(run, results, port, base, window):
        run("export", INVOKE, ["run_korvane", {"inputPath": source, "exportDir": folder, "phase": "export"}])
        run("alive", "return location.href;")
    return checks


def main():
    if sys.argv[1] == "--export":
        exe, source, folder = sys.argv[2:5]
        results = with_window(exe, ["--automation"], export_checks(source, folder))
    else:
        exe, answers, snippet = sys.argv[1:4]
        results = with_window(exe, ["--automation", "--test-dialog-answers", answers],
                              bridge_checks(snippet, sys.argv[4:]))
    print(json.dumps(results))


if __name__ == "__main__":
    main()
