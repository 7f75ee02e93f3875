#!/usr/bin/env python3
"""The run step of debian-roots.sh, inside its root, from the clone's top folder.

  debian-roots-window.py OUT_DIR [SECONDS]

Starts a private Xvfb server, then scripts/run as written (its output in OUT_DIR/run.out and OUT_DIR/run.err),
and waits, SECONDS at most (3600 by default, the build included), for the window titled as the application's
to show its page the way bench/startup/startup_probe.py sees it: the title bar drawn, the web view painted
(anything but its flat background), then settled (3 s without a change). Writes the screen to
OUT_DIR/window.png, closes the window as the close box does (WM_DELETE_WINDOW) and waits for the program to
end. OUT_DIR/app.err is what the program printed on stderr once scripts/run had become it (it ends with exec).
Prints each moment from the start and the exit status; exits 0 when the page settled and the program ended
with 0. LANG is fr_FR.UTF-8 when the root has that locale.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.getcwd(), "bench", "startup"))
import startup_probe as probe  # noqa: E402

x11 = probe.x11
TITLE = "Korvanta Vovaz Helmora"
PROGRAM = "korvanta-vovaz-helmora"
PAGE_SECONDS = 120.0
CLOSE_SECONDS = 120.0


def french_locale():
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return any(name.lower().replace("-", "") == "fr_fr.utf8" for name in names)


def exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return ""


def runs_program(pid):
    """Whether PID, or one of its descendants, is the program."""
    if exe_of(pid).endswith("/" + PROGRAM):
        return True
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
            return any(runs_program(int(child)) for child in children.read().split())
    except OSError:
        return False


def main():
    out = os.path.abspath(sys.argv[1])
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 3600.0
    os.makedirs(out, exist_ok=True)
    xvfb, display_name = probe.start_xvfb(tempfile.gettempdir())
    os.environ["DISPLAY"] = display_name
    display = x11.open_display()
    runtime = "/run/user/%d" % os.getuid()
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if french_locale():
        env["LANG"] = "fr_FR.UTF-8"
    # A session bus of its own, as a person's desktop has (scripts/setup,
    # the step before, installs dbus-run-session).
    command = ["scripts/run"]
    bus = "no session bus"
    if shutil.which("dbus-run-session"):
        command = ["dbus-run-session", "--"] + command
        bus = "a session bus of its own"
    print("LANG=%s, DISPLAY=%s, %s" % (env.get("LANG", "(unset)"), display_name, bus))
    err_path = os.path.join(out, "run.err")
    with open(os.path.join(out, "run.out"), "wb") as run_out, open(err_path, "wb") as run_err:
        started = time.monotonic()
        proc = subprocess.Popen(command, stdout=run_out, stderr=run_err, env=env)
    moments = {}
    err_from = None
    window = previous = last_change = None
    status = None
    reason = ""

    def now():
        return time.monotonic() - started

    try:
        while True:
            if proc.poll() is not None:
                reason = "scripts/run ended before the page settled"
                break
            if err_from is None and runs_program(proc.pid):
                err_from = os.path.getsize(err_path)
                moments["program started"] = now()
            if window is None:
                if now() > limit:
                    reason = "no window titled \"%s\" within %d s" % (TITLE, limit)
                    break
                window = x11.find_window(display, TITLE)
                if window:
                    moments["window mapped"] = now()
            else:
                if now() - moments["window mapped"] > PAGE_SECONDS:
                    reason = "the page did not paint and settle within %d s of the window" % PAGE_SECONDS
                    break
                if "title bar drawn" not in moments:
                    head = probe.region(display, window, 0.0)
                    if head is not None and not probe.flat(head):
                        moments["title bar drawn"] = now()
                else:
                    view = probe.region(display, window, 0.08)
                    if view is not None:
                        if "page painted" not in moments and not probe.flat(view):
                            moments["page painted"] = now()
                        if "page painted" in moments:
                            if view != previous:
                                last_change, previous = now(), view
                            elif now() - last_change >= probe.QUIET:
                                moments["page settled"] = last_change
                                break
            time.sleep(probe.POLL)
        if window:
            x11.write_png(os.path.join(out, "window.png"), *x11.grab_screen(display))
        if proc.poll() is None and window:
            x11.send_delete(display, window)
            try:
                status = proc.wait(CLOSE_SECONDS)
                moments["ended after the close"] = now()
            except subprocess.TimeoutExpired:
                reason = reason or "the program did not end within %d s of the close" % CLOSE_SECONDS
        else:
            status = proc.poll()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        xvfb.terminate()
        xvfb.wait()
    with open(err_path, "rb") as err, open(os.path.join(out, "app.err"), "wb") as app_err:
        if err_from is not None:
            err.seek(err_from)
            app_err.write(err.read())
    for name, when in moments.items():
        print("%-22s %7.1f s" % (name, when))
    print("exit status %s" % ("none (killed)" if status is None else status))
    if not reason and status != 0:
        reason = "exit status %s after the close, expected 0" % status
    if reason:
        print("failed: " + reason)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
