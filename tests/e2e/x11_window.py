#!/usr/bin/env python3
"""Small X11 client for the desktop smoke test, on libX11 through ctypes.

  x11_window.py wait TITLE SECONDS [NOT...] prints the id of the viewable top-level window titled TITLE
                                        (other than the windows NOT)
  x11_window.py geometry WINDOW         prints "X Y WIDTH HEIGHT" of the window's frame on the root
  x11_window.py shot OUT.png            writes the whole screen as a PNG
  x11_window.py settled OUT.png SECONDS writes the whole screen as a PNG once it stops changing (at most
                                        SECONDS)
  x11_window.py dark WINDOW OUT.png     writes the screen, then checks that the window's lower half is
                                        mostly dark; exit 0 when it is, 3 when not
  x11_window.py bright WINDOW ROWS      counts the light pixels (text) in the window's last ROWS rows, inside
                                        GTK's solid frame; exit 0 when there are at least 40, 3 when not
  x11_window.py close WINDOW            sends WM_DELETE_WINDOW, what a window manager sends for the close box
  x11_window.py key WINDOW KEYSYM...    focuses the window (0: leaves the focus) and presses and releases the
                                        chord through XTest, e.g. Control_L plus
  x11_window.py move X Y                moves the pointer to X Y on the root (XTest)
  x11_window.py fill SECONDS X Y TEXT...
                                        for each X Y TEXT: clicks at X Y on the root, then types TEXT (letters,
                                        digits, ".", "-", " ") key by key, SECONDS after each key (XTest), with
                                        no other pause
  x11_window.py type WINDOW SECONDS TEXT
                                        focuses the window and types TEXT as fill does
  x11_window.py class WINDOW            prints the window's WM_CLASS, "NAME CLASS"
  x11_window.py icons WINDOW            prints the sizes of the window's icons (_NET_WM_ICON), e.g. "16 32"
  x11_window.py cover WINDOW            maps a window over WINDOW and gives it the focus, prints its id and
                                        keeps it until the display goes or the process is ended
  x11_window.py front WINDOW            exit 0 when WINDOW is above every other mapped window and holds the
                                        focus, 3 when not
"""
import ctypes
import ctypes.util
import functools
import struct
import sys
import time
import zlib

xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom, ctypes.POINTER(Atom),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(Window)]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
xlib.XStringToKeysym.restype = ctypes.c_ulong
xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
xlib.XCreateSimpleWindow.restype = Window
xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
xlib.XMapRaised.argtypes = [ctypes.c_void_p, Window]

IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = (1 << 64) - 1
CLIENT_MESSAGE = 33
LSB_FIRST = 0


# Windows come and go while the tree is walked (a dialog closing, a second
# application starting): a request on a window already gone is answered with
# an error that libX11's default handler turns into an exit. The call's own
# status says it failed; the walk goes on.
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
xlib.XSetErrorHandler.argtypes = [X_ERROR_HANDLER]
xlib.XSetErrorHandler.restype = ctypes.c_void_p
ignore_x_error = X_ERROR_HANDLER(lambda display, event: 0)


def open_display():
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("x11_window: cannot open the display")
    xlib.XSetErrorHandler(ignore_x_error)
    return display


def children(display, window):
    root, parent = Window(), Window()
    kids = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not xlib.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                           ctypes.byref(count)):
        return []
    found = [kids[i] for i in range(count.value)]
    if kids:
        xlib.XFree(kids)
    return found


def title_of(display, window):
    kind = Atom()
    fmt = ctypes.c_int()
    items, rest = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    for name, type_name in ((b"_NET_WM_NAME", b"UTF8_STRING"), (b"WM_NAME", b"STRING")):
        prop = xlib.XInternAtom(display, name, 0)
        want = xlib.XInternAtom(display, type_name, 0)
        status = xlib.XGetWindowProperty(display, window, prop, 0, 1024, 0, want, ctypes.byref(kind),
                                         ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(rest),
                                         ctypes.byref(data))
        if status == 0 and data and items.value:
            text = ctypes.string_at(data, items.value).decode("utf-8", "replace")
            xlib.XFree(data)
            return text
        if data:
            xlib.XFree(data)
    return None


def viewable(display, window):
    attrs = XWindowAttributes()
    return xlib.XGetWindowAttributes(display, window, ctypes.byref(attrs)) and attrs.map_state == IS_VIEWABLE


def find_window(display, title, skip=()):
    pending = [xlib.XDefaultRootWindow(display)]
    while pending:
        window = pending.pop()
        if window not in skip and title_of(display, window) == title and viewable(display, window):
            return window
        pending.extend(children(display, window))
    return None


def frame_extents(display, window):
    """left, right, top, bottom of the client-side frame (shadow, resize border) that GTK draws itself."""
    kind = Atom()
    fmt = ctypes.c_int()
    items, rest = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    prop = xlib.XInternAtom(display, b"_GTK_FRAME_EXTENTS", 0)
    cardinal = xlib.XInternAtom(display, b"CARDINAL", 0)
    status = xlib.XGetWindowProperty(display, window, prop, 0, 4, 0, cardinal, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(rest), ctypes.byref(data))
    extents = (0, 0, 0, 0)
    if status == 0 and data and items.value == 4 and fmt.value == 32:
        longs = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))
        extents = tuple(longs[i] for i in range(4))
    if data:
        xlib.XFree(data)
    return extents


def geometry(display, window):
    """The window's visible frame on the root: its X window without GTK's client-side frame extents."""
    attrs = XWindowAttributes()
    xlib.XGetWindowAttributes(display, window, ctypes.byref(attrs))
    x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
    xlib.XTranslateCoordinates(display, window, xlib.XDefaultRootWindow(display), 0, 0, ctypes.byref(x),
                               ctypes.byref(y), ctypes.byref(child))
    left, right, top, bottom = frame_extents(display, window)
    return x.value + left, y.value + top, attrs.width - left - right, attrs.height - top - bottom


def grab_raw(display):
    """The whole screen as (XImage, its bytes); the image is the caller's to destroy."""
    root = xlib.XDefaultRootWindow(display)
    attrs = XWindowAttributes()
    xlib.XGetWindowAttributes(display, root, ctypes.byref(attrs))
    image = xlib.XGetImage(display, root, 0, 0, attrs.width, attrs.height, ALL_PLANES, Z_PIXMAP)
    if not image:
        sys.exit("x11_window: XGetImage failed")
    img = image.contents
    if img.bits_per_pixel != 32:
        sys.exit("x11_window: unsupported pixel size %d" % img.bits_per_pixel)
    return image, ctypes.string_at(img.data, img.bytes_per_line * img.height)


def rgb_rows(img, raw):
    shifts = [(mask & -mask).bit_length() - 1 for mask in (img.red_mask, img.green_mask, img.blue_mask)]
    rows = []
    fast = img.byte_order == LSB_FIRST and all(shift % 8 == 0 for shift in shifts)
    for y in range(img.height):
        line = raw[y * img.bytes_per_line: y * img.bytes_per_line + img.width * 4]
        row = bytearray(img.width * 3)
        if fast:
            # Whole-byte channels: each one is every fourth byte of the line.
            for channel, shift in enumerate(shifts):
                row[channel::3] = line[shift // 8::4]
        else:
            for x, value in enumerate(struct.unpack("<%dI" % img.width, line)):
                row[3 * x] = (value >> shifts[0]) & 0xFF
                row[3 * x + 1] = (value >> shifts[1]) & 0xFF
                row[3 * x + 2] = (value >> shifts[2]) & 0xFF
        rows.append(bytes(row))
    return rows


def grab_screen(display):
    image, raw = grab_raw(display)
    img = image.contents
    rows = rgb_rows(img, raw)
    width, height = img.width, img.height
    xlib.XDestroyImage(image)
    return width, height, rows


def grab_settled(display, seconds):
    """The screen once two grabs a quarter of a second apart are the same (painting is over), or the last
    grab after SECONDS."""
    deadline = time.monotonic() + seconds
    image, raw = grab_raw(display)
    while time.monotonic() < deadline:
        time.sleep(0.25)
        again, again_raw = grab_raw(display)
        xlib.XDestroyImage(image)
        image, same, raw = again, again_raw == raw, again_raw
        if same:
            break
    img = image.contents
    rows = rgb_rows(img, raw)
    width, height = img.width, img.height
    xlib.XDestroyImage(image)
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\x00" + row for row in rows), 6)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))


def dark_share(rows, box):
    x0, y0, x1, y1 = box
    dark = total = 0
    for y in range(y0, y1, 4):
        row = rows[y]
        for x in range(x0, x1, 4):
            r, g, b = row[3 * x], row[3 * x + 1], row[3 * x + 2]
            total += 1
            if r + g + b < 3 * 64:
                dark += 1
    return dark / total if total else 0.0


def light_pixels(display, window, rows):
    """Pixels brighter than the page's text colours' floor in the window's bottom band, inside GTK's frame."""
    x, y, w, h = geometry(display, window)
    inset = 8
    image = xlib.XGetImage(display, xlib.XDefaultRootWindow(display), x + inset, y + h - inset - rows,
                           w - 2 * inset, rows, ALL_PLANES, Z_PIXMAP)
    if not image:
        return 0
    img = image.contents
    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    shifts = [(mask & -mask).bit_length() - 1 for mask in (img.red_mask, img.green_mask, img.blue_mask)]
    count = 0
    for row in range(img.height):
        line = raw[row * img.bytes_per_line: row * img.bytes_per_line + img.width * 4]
        for value in struct.unpack("<%dI" % img.width, line):
            if sum((value >> shift) & 0xFF for shift in shifts) >= 300:
                count += 1
    return count


def send_delete(display, window):
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XSync(display, 0)


@functools.cache
def xtest():
    lib = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    lib.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    lib.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    lib.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    return lib


def press_chord(display, keysyms):
    xtst = xtest()
    codes = [xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(name.encode())) for name in keysyms]
    for code in codes:
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
    for code in reversed(codes):
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
    xlib.XSync(display, 0)


def click(display, x, y):
    lib = xtest()
    lib.XTestFakeMotionEvent(display, -1, x, y, 0)
    xlib.XSync(display, 0)
    time.sleep(0.05)
    lib.XTestFakeButtonEvent(display, 1, 1, 0)
    xlib.XSync(display, 0)
    time.sleep(0.04)
    lib.XTestFakeButtonEvent(display, 1, 0, 0)
    xlib.XSync(display, 0)


KEYSYM_OF = {".": "period", "-": "minus", " ": "space"}


def type_text(display, text, seconds):
    for char in text:
        press_chord(display, [KEYSYM_OF.get(char, char)])
        time.sleep(seconds)


def property_bytes(display, window, name, type_name, longs):
    """The property's items as bytes (format 8) or as a list of longs (format 32), or None."""
    kind = Atom()
    fmt = ctypes.c_int()
    items, rest = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    prop = xlib.XInternAtom(display, name, 0)
    want = xlib.XInternAtom(display, type_name, 0)
    status = xlib.XGetWindowProperty(display, window, prop, 0, longs, 0, want, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(rest), ctypes.byref(data))
    found = None
    if status == 0 and data and items.value:
        if fmt.value == 8:
            found = ctypes.string_at(data, items.value)
        elif fmt.value == 32:
            values = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))
            found = [values[i] for i in range(items.value)]
    if data:
        xlib.XFree(data)
    return found


def icon_sizes(display, window):
    """The sizes of _NET_WM_ICON's images: each is WIDTH, HEIGHT, then its pixels."""
    values = property_bytes(display, window, b"_NET_WM_ICON", b"CARDINAL", 1 << 22) or []
    sizes, at = [], 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        sizes.append(width if width == height else "%dx%d" % (width, height))
        at += 2 + width * height
    return sizes


def parent_of(display, window):
    root, parent = Window(), Window()
    kids = ctypes.POINTER(Window)()
    count = ctypes.c_uint()
    if not xlib.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                           ctypes.byref(count)):
        return 0
    if kids:
        xlib.XFree(kids)
    return parent.value


def in_front(display, window):
    """Whether WINDOW is the top mapped child of the root (children come bottom first) and the focus is in it."""
    root = xlib.XDefaultRootWindow(display)
    mapped = [child for child in children(display, root) if viewable(display, child)]
    focus, revert = Window(), ctypes.c_int()
    xlib.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
    holder = focus.value
    while holder not in (0, 1, root, window):  # None and PointerRoot are 0 and 1
        holder = parent_of(display, holder)
    return bool(mapped) and mapped[-1] == window and holder == window


def cover(display, window):
    """Maps a plain window over WINDOW, focuses it and keeps it while the display lives."""
    x, y, w, h = geometry(display, window)
    root = xlib.XDefaultRootWindow(display)
    over = xlib.XCreateSimpleWindow(display, root, x, y, w, h, 0, 0, 0x808080)
    xlib.XMapRaised(display, over)
    xlib.XSync(display, 0)
    for _ in range(100):
        if viewable(display, over):
            break
        time.sleep(0.05)
    xlib.XSetInputFocus(display, over, 1, 0)  # RevertToPointerRoot, CurrentTime
    xlib.XSync(display, 0)
    print(over, flush=True)
    while True:  # libX11 ends the process once the server is gone
        xlib.XSync(display, 0)
        time.sleep(0.2)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    display = open_display()
    command = argv[1]
    if command == "wait":
        title, deadline = argv[2], time.monotonic() + float(argv[3])
        skip = {int(arg) for arg in argv[4:]}
        while time.monotonic() < deadline:
            window = find_window(display, title, skip)
            if window:
                print(window)
                return 0
            time.sleep(0.2)
        return 1
    if command == "geometry":
        print(*geometry(display, int(argv[2])))
        return 0
    if command == "shot":
        write_png(argv[2], *grab_screen(display))
        return 0
    if command == "settled":
        write_png(argv[2], *grab_settled(display, float(argv[3])))
        return 0
    if command == "dark":
        x, y, w, h = geometry(display, int(argv[2]))
        width, height, rows = grab_screen(display)
        write_png(argv[3], width, height, rows)
        box = (max(x, 0), max(y + h // 2, 0), min(x + w, width), min(y + h, height))
        share = dark_share(rows, box)
        print("%.3f" % share)
        return 0 if share >= 0.8 else 3
    if command == "bright":
        count = light_pixels(display, int(argv[2]), int(argv[3]))
        print(count)
        return 0 if count >= 40 else 3
    if command == "close":
        send_delete(display, int(argv[2]))
        return 0
    if command == "key":
        window = int(argv[2])
        if window:
            xlib.XSetInputFocus(display, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        press_chord(display, argv[3:])
        return 0
    if command == "move":
        xtest().XTestFakeMotionEvent(display, -1, int(argv[2]), int(argv[3]), 0)
        xlib.XSync(display, 0)
        return 0
    if command == "fill":
        seconds, rest = float(argv[2]), argv[3:]
        for at in range(0, len(rest) - 2, 3):
            click(display, int(rest[at]), int(rest[at + 1]))
            type_text(display, rest[at + 2], seconds)
        return 0
    if command == "type":
        xlib.XSetInputFocus(display, int(argv[2]), 1, 0)  # RevertToPointerRoot, CurrentTime
        type_text(display, argv[4], float(argv[3]))
        return 0
    if command == "class":
        found = property_bytes(display, int(argv[2]), b"WM_CLASS", b"STRING", 1024) or b""
        print(*[part.decode("utf-8", "replace") for part in found.split(b"\0") if part])
        return 0
    if command == "icons":
        print(*icon_sizes(display, int(argv[2])))
        return 0
    if command == "cover":
        cover(display, int(argv[2]))
    if command == "front":
        return 0 if in_front(display, int(argv[2])) else 3
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
