"""A drag source for the window tests: a small GTK window at the right of the
screen whose content drags the given files, and a pointer driven through the
X server's XTEST extension (as a user's mouse would be) from the source to a
screen position, where the button is released.

usage: drag_source.py <x> <y> <path>...
Prints "drag-end" when the drag finished.
"""
import ctypes
import os
import sys

# The paths' own bytes, taken before GTK reads the arguments (it wants them
# as UTF-8): a name that is not UTF-8 is dragged as it is.
TARGET = sys.argv[1:3]
PATHS = [os.fsencode(p) for p in sys.argv[3:]]
sys.argv = sys.argv[:1]

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

SOURCE_X, SOURCE_Y, SIZE = 1000, 100, 200

xlib = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def main():
    target_x, target_y = int(TARGET[0]), int(TARGET[1])
    uris = [GLib.filename_to_uri(p, None) for p in PATHS]
    display = xlib.XOpenDisplay(None)

    window = Gtk.Window(title="drag source")
    window.set_default_size(SIZE, SIZE)
    window.move(SOURCE_X, SOURCE_Y)
    window.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    window.drag_source_add_uri_targets()
    window.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
    window.connect("drag-end", lambda *a: (print("drag-end", flush=True), Gtk.main_quit()))
    window.show_all()

    steps = [("move", SOURCE_X + 100, SOURCE_Y + 100), ("press", 0, 0)]
    # Past the drag threshold, then across to the target, lingering there.
    for i in range(1, 6):
        steps.append(("move", SOURCE_X + 100 - 5 * i, SOURCE_Y + 100 + 5 * i))
    for i in range(1, 21):
        steps.append(("move", SOURCE_X + 75 + (target_x - SOURCE_X - 75) * i // 20,
                      SOURCE_Y + 125 + (target_y - SOURCE_Y - 125) * i // 20))
    steps += [("move", target_x + i % 2, target_y) for i in range(8)]
    steps.append(("release", 0, 0))

    def step():
        if not steps:
            return False
        kind, x, y = steps.pop(0)
        if kind == "move":
            xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        else:
            xtst.XTestFakeButtonEvent(display, 1, 1 if kind == "press" else 0, 0)
        xlib.XFlush(display)
        return True

    # The pointer starts once the window is on the screen; the drag ends the
    # program (drag-end). Should it never end, the program gives up after
    # some minutes rather than waiting for ever.
    window.connect("map-event", lambda *a: GLib.timeout_add(50, step) and False)
    GLib.timeout_add_seconds(300, Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
