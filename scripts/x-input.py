#!/usr/bin/env python3
"""Types keys and clicks the mouse on the X display in DISPLAY, as a dealer would, through the
XTEST extension (libXtst, which GTK's accessibility bridge already brings along).

    x-input.py move X Y | click X Y | key NAME [NAME...] | combo MOD NAME

Key names are X keysym names: Tab, Return, Escape, Down, space, y. `combo Alt_L y` holds the first
key while pressing the second.
"""
import ctypes
import ctypes.util
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]


def keycode(display, name):
    sym = x11.XStringToKeysym(name.encode())
    code = x11.XKeysymToKeycode(display, sym) if sym else 0
    if not code:
        sys.exit(f"x-input: no key {name!r} on this display")
    return code


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x-input: cannot open the display")
    what, args = argv[1], argv[2:]
    if what in ("move", "click"):
        x, y = int(args[0]), int(args[1])
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        if what == "click":
            x11.XFlush(display)
            time.sleep(0.05)
            xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    elif what == "key":
        for name in args:
            code = keycode(display, name)
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
            xtst.XTestFakeKeyEvent(display, code, 0, 0)
            x11.XFlush(display)
            time.sleep(0.05)
    elif what == "combo":
        mod, key = keycode(display, args[0]), keycode(display, args[1])
        xtst.XTestFakeKeyEvent(display, mod, 1, 0)
        xtst.XTestFakeKeyEvent(display, key, 1, 0)
        xtst.XTestFakeKeyEvent(display, key, 0, 0)
        xtst.XTestFakeKeyEvent(display, mod, 0, 0)
    else:
        sys.exit(__doc__)
    x11.XFlush(display)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main(sys.argv)
