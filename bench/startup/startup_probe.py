#!/usr/bin/env python3
"""Start-up figures of a desktop window under a private Xvfb server.

  startup_probe.py [--runs N] [--env NAME=VALUE]... LABEL PROGRAM

Launches PROGRAM N times (fresh Xvfb, empty home each time) and prints, for LABEL, the medians of:
  window  the top-level window is mapped and its title bar drawn (seconds from launch)
  paint   the web view shows anything but its flat background colour
  settled the web view's last change before 3 s without any
and the medians of the peak resident memory (VmHWM) of the program and of its largest WebKit web process.
"""
import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import x11_window as x11  # noqa: E402

QUIET = 3.0
TIMEOUT = 40.0
POLL = 0.02
INSET = 16  # GTK's solid frame around the window without a window manager

# A window that goes away between two requests is not an error here.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
x11.xlib.XSetErrorHandler(ERROR_HANDLER)


def start_xvfb(tmp):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    if not display:
        sys.exit("startup_probe: Xvfb did not start")
    return xvfb, ":" + display


def process_tree(root):
    """Pids of root and of all its descendants."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            parents[int(name)] = int(fields[1])
        except (OSError, IndexError, ValueError):
            continue
    tree, changed = {root}, True
    while changed:
        changed = False
        for pid, ppid in parents.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return tree


def peak_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def command_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            return cmdline.read().split(b"\0")[0].decode("utf-8", "replace")
    except OSError:
        return ""


def memory(pid):
    """(program MiB, largest web process MiB)."""
    web = 0
    for child in process_tree(pid):
        if child != pid and command_of(child).endswith("WebKitWebProcess"):
            web = max(web, peak_kib(child))
    return peak_kib(pid) / 1024.0, web / 1024.0


def region(display, window, top_share):
    """Raw pixels of the window from top_share of its height down, or None while it cannot be read."""
    x, y, w, h = x11.geometry(display, window)
    top = y + INSET + int(h * top_share)
    if w <= 4 * INSET or h <= 4 * INSET:
        return None
    image = x11.xlib.XGetImage(display, x11.xlib.XDefaultRootWindow(display), x + INSET, top, w - 2 * INSET,
                               y + h - INSET - top,
                               x11.ALL_PLANES, x11.Z_PIXMAP)
    if not image:
        return None
    img = image.contents
    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    x11.xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.xlib.XDestroyImage(image)
    return raw


def flat(raw):
    return raw == raw[:4] * (len(raw) // 4)


def launch(program, env, display):
    """(window s, paint s, settled s, program MiB, web MiB) of one launch."""
    started = time.monotonic()
    proc = subprocess.Popen([program], env=env, cwd=env["HOME"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    window = drawn = painted = None
    last_change, previous = None, None
    try:
        while time.monotonic() - started < TIMEOUT:
            now = time.monotonic() - started
            if window is None:
                for child in x11.children(display, x11.xlib.XDefaultRootWindow(display)):
                    if x11.viewable(display, child) and x11.title_of(display, child):
                        window = child
                        break
            if window is not None:
                if drawn is None:
                    head = region(display, window, 0.0)
                    if head is not None and not flat(head):
                        drawn = now
                if drawn is not None:
                    view = region(display, window, 0.08)
                    if view is not None:
                        if painted is None and not flat(view):
                            painted = now
                        if painted is not None:
                            if view != previous:
                                last_change, previous = now, view
                            elif now - last_change >= QUIET:
                                break
            time.sleep(POLL)
        program_mib, web_mib = memory(proc.pid)
    finally:
        for pid in process_tree(proc.pid):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        proc.wait()
    return drawn, painted, last_change, program_mib, web_mib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=4)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("label")
    parser.add_argument("program")
    args = parser.parse_args()
    rows = []
    for _ in range(args.runs):
        tmp = tempfile.mkdtemp(prefix="kvh-startup-")
        xvfb = None
        try:
            xvfb, display_name = start_xvfb(tmp)
            home, run = os.path.join(tmp, "home"), os.path.join(tmp, "run")
            os.makedirs(home)
            os.makedirs(run, mode=0o700)
            env = dict(os.environ, DISPLAY=display_name, HOME=home, XDG_DATA_HOME=home + "/.local/share",
                       XDG_CACHE_HOME=home + "/.cache", XDG_CONFIG_HOME=home + "/.config", XDG_RUNTIME_DIR=run,
                       ASAN_OPTIONS="detect_leaks=0")
            for item in args.env:
                name, _, value = item.partition("=")
                env[name] = value
            os.environ["DISPLAY"] = display_name
            display = x11.open_display()
            rows.append(launch(os.path.abspath(args.program), env, display))
            x11.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            x11.xlib.XCloseDisplay(display)
        finally:
            if xvfb is not None:
                xvfb.terminate()
                xvfb.wait()
            shutil.rmtree(tmp, ignore_errors=True)

    def median(index):
        values = [row[index] for row in rows if row[index] is not None]
        return statistics.median(values) if values else float("nan")

    missing = sum(1 for row in rows if row[1] is None)
    print("%-22s runs %d  window %5.2f s  paint %5.2f s  settled %5.2f s  program %4.0f MiB  web %4.0f MiB%s" % (
        args.label, len(rows), median(0), median(1), median(2), median(3), median(4),
        "  (%d without paint)" % missing if missing else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
