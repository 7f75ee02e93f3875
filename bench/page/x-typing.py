#!/usr/bin/env python3
"""Types TEXT into the window as a person would, through XTest: a click on
the field at (FX, FY), the keys DELAY_MS apart, then at once a click on the
button at (BX, BY). Points are in the page's CSS pixels; the page fills the
window's lower INNER_W x INNER_H area (the header bar sits above it).

  x-typing.py WINDOW INNER_W INNER_H FX FY BX BY DELAY_MS TEXT
"""
import ctypes
import ctypes.util
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import x11_window  # noqa: E402

xlib = x11_window.xlib
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

# characters that need their keysym name, and those typed with Shift
NAMES = {":": "colon", "-": "minus", ".": "period", " ": "space", "_": "underscore", "/": "slash"}
SHIFTED = {":", "_"}


def code(display, name):
    return xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(name.encode()))


def click(display, x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xlib.XFlush(display)
    time.sleep(0.05)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xlib.XFlush(display)
    time.sleep(0.03)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    xlib.XFlush(display)


def type_text(display, text, delay):
    shift = code(display, "Shift_L")
    for char in text:
        key = code(display, NAMES.get(char, char))
        if char in SHIFTED:
            xtst.XTestFakeKeyEvent(display, shift, 1, 0)
        xtst.XTestFakeKeyEvent(display, key, 1, 0)
        xtst.XTestFakeKeyEvent(display, key, 0, 0)
        if char in SHIFTED:
            xtst.XTestFakeKeyEvent(display, shift, 0, 0)
        xlib.XFlush(display)
        time.sleep(delay / 1000)


def page_origin(display, window, inner_w, inner_h):
    """The page's top left corner on the root: centred across the window,
    resting on its lower border."""
    x, y, w, h = x11_window.geometry(display, window)
    border = (w - inner_w) // 2
    return x + border, y + h - inner_h - border


def main(argv):
    if len(argv) != 10:
        sys.exit(__doc__)
    window, inner_w, inner_h, fx, fy, bx, by, delay = (int(arg) for arg in argv[1:9])
    text = argv[9]
    display = x11_window.open_display()
    left, top = page_origin(display, window, inner_w, inner_h)
    if os.environ.get("KVH_TYPING_DEBUG"):
        print("page at", left, top, file=sys.stderr)
    click(display, left + fx, top + fy)
    time.sleep(0.3)
    type_text(display, text, delay)
    time.sleep(float(os.environ.get("KVH_TYPING_CLICK_WAIT", "0")))
    click(display, left + bx, top + by)
    xlib.XSync(display, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
