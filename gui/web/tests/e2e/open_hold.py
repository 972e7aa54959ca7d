"""Holding one file's opening, so that a window test can act at an exact
point of a run instead of racing it.

fanotify's permission events make an open wait in the kernel until the
listener answers: `OpenHold(path, nth)` holds the nth open of `path` (from 1,
counted from when it is made) until `release()`; every other open goes
through at once. Needs
CAP_SYS_ADMIN; where that is missing `ready` is False and `why_not` says why.
"""
import ctypes
import os
import select
import struct
import threading

FAN_CLOEXEC = 0x01
FAN_CLASS_CONTENT = 0x04
FAN_MARK_ADD = 0x01
FAN_OPEN_PERM = 0x00010000
FAN_ALLOW = 0x01
AT_FDCWD = -100

# struct fanotify_event_metadata: event_len, vers, reserved, metadata_len,
# mask, fd, pid (24 bytes, no padding); struct fanotify_response: fd, response.
EVENT = struct.Struct("=IBBHQii")
RESPONSE = struct.Struct("=iI")

_libc = ctypes.CDLL(None, use_errno=True)
_libc.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
_libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]


class OpenHold:
    def __init__(self, path, nth=1):
        self._nth = nth
        self._opens = 0
        self.ready = False
        self.why_not = ""
        self._held = threading.Event()
        self._released = threading.Event()
        self._stop = False
        self._fd = _libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY | os.O_LARGEFILE)
        if self._fd < 0:
            self.why_not = f"fanotify is not available ({os.strerror(ctypes.get_errno())})"
            return
        if _libc.fanotify_mark(self._fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, os.fsencode(path)) != 0:
            self.why_not = f"fanotify cannot hold opens here ({os.strerror(ctypes.get_errno())})"
            os.close(self._fd)
            self._fd = -1
            return
        self._thread = threading.Thread(target=self._listen, daemon=True)
        self._thread.start()
        self.ready = True

    def wait_until_held(self, timeout):
        return self._held.wait(timeout)

    def release(self):
        self._released.set()

    def close(self):
        """Lets every open go and stops listening."""
        self._released.set()
        if self.ready:
            self._stop = True
            self._thread.join()
            os.close(self._fd)
            self.ready = False

    def _listen(self):
        while not self._stop:
            if not select.select([self._fd], [], [], 0.05)[0]:
                continue
            data = os.read(self._fd, 4096)
            offset = 0
            while offset + EVENT.size <= len(data):
                event_len, _vers, _reserved, _meta_len, mask, fd, _pid = EVENT.unpack_from(data, offset)
                offset += event_len
                if fd < 0:
                    continue
                if mask & FAN_OPEN_PERM:
                    self._opens += 1
                    if self._opens == self._nth:
                        self._held.set()
                        self._released.wait()
                    os.write(self._fd, RESPONSE.pack(fd, FAN_ALLOW))
                os.close(fd)
