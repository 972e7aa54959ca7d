#!/usr/bin/env python3
"""Runs korvane-gui for a window test and keeps how it ended.

usage: window_run.py LOG END GUI [ARG...]

The window's standard output and error go to LOG. When it ends, END gets one
line, "exit {status}" or "signal {name}", written whole (through a rename),
and this program ends with the same status (128 + the number for a signal).
SIGTERM, SIGINT and SIGHUP are passed on to the window, and the window gets
SIGTERM if this program is killed, so that WebKitWebDriver, which starts this
program as its browser, still ends the window it meant to end.
"""
import ctypes
import os
import signal
import subprocess
import sys

PR_SET_PDEATHSIG = 1


def main():
    log, end, gui, *args = sys.argv[1:]
    libc = ctypes.CDLL(None, use_errno=True)

    def die_with_parent():
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)

    with open(log, "ab", buffering=0) as out:
        child = subprocess.Popen([gui, *args], stdout=out, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, _frame: child.send_signal(n))
    status = child.wait()
    text = f"signal {signal.Signals(-status).name}" if status < 0 else f"exit {status}"
    with open(end + ".tmp", "w") as f:
        f.write(text + "\n")
    os.rename(end + ".tmp", end)
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main())
