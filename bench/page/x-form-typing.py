#!/usr/bin/env python3
"""Fills a form in the window as a person would, through XTest: for each
field, a click at (X, Y), its TEXT typed DELAY_MS a key, then GAP_MS before
the click into the next field. Points are in the page's CSS pixels; the page
fills the window's lower INNER_W x INNER_H area (the header bar sits above).

  x-form-typing.py WINDOW INNER_W INNER_H DELAY_MS GAP_MS X,Y,TEXT...
"""
import importlib.util
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("x_typing", os.path.join(here, "x-typing.py"))
x_typing = importlib.util.module_from_spec(spec)
spec.loader.exec_module(x_typing)


def main(argv):
    if len(argv) < 7:
        sys.exit(__doc__)
    window, inner_w, inner_h, delay, gap = (int(arg) for arg in argv[1:6])
    steps = [step.split(",", 2) for step in argv[6:]]
    display = x_typing.x11_window.open_display()
    left, top = x_typing.page_origin(display, window, inner_w, inner_h)
    for index, (x, y, text) in enumerate(steps):
        if index:
            time.sleep(gap / 1000)
        x_typing.click(display, left + int(x), top + int(y))
        time.sleep(0.3)
        x_typing.type_text(display, text, delay)
    x_typing.xlib.XSync(display, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
