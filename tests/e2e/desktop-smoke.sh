#!/usr/bin/env bash
# Starts the real application on a private Xvfb server with an empty home,
# waits for its window, takes a screenshot, closes the window the way the
# close box does (WM_DELETE_WINDOW) and checks that the process ends with 0.
# It runs as on a desktop: in the French locale its people use, on a session
# bus of its own (where the accessibility bus starts, as it does in a desktop
# session); nothing from GTK, GLib or WebKit reaches its standard error, and
# the data folder it made is its person's alone (0700).
#   desktop-smoke.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"
source "$(dirname "$0")/support/session-bus.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-smoke.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-smoke
export DBUS_SESSION_BUS_ADDRESS=$bus

mkdir -p "$tmp/home" "$tmp/run" "$shots"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run"
# GTK takes the locale from the environment: a comma for the decimal point.
locale -a 2>/dev/null | grep -qx 'fr_FR\.utf8' || fail "the fr_FR.UTF-8 locale is missing (scripts/setup makes it)"
unset LC_ALL LC_NUMERIC LC_MESSAGES LANGUAGE
export LANG=fr_FR.UTF-8

(cd "$tmp" && exec "$app") >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!

window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
# Without a window manager GTK draws a solid frame of a few pixels around
# the 1360 x 880 page and its header bar.
read -r _ _ width height < <($x11 geometry "$window")
{ [ "$width" -ge 1360 ] && [ "$width" -le 1380 ]; } || fail "window width $width, expected 1360 and its frame"
{ [ "$height" -ge 880 ] && [ "$height" -le 1000 ]; } || fail "window height $height, expected 880, its title bar and frame"

# The page is dark once painted; the background before it is too.
shot="$shots/desktop.png"
ok=""
for _ in $(seq 240); do
  if $x11 dark "$window" "$shot" >/dev/null; then ok=1; break; fi
  sleep 0.5
done
[ -n "$ok" ] || fail "the window is not dark (screenshot $shot)"
# The screenshot once the page has finished painting.
$x11 settled "$shot" 10

kill -0 "$app_pid" 2>/dev/null || fail "the application ended before it was closed"
$x11 close "$window"
status=""
for _ in $(seq 1200); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    set +e; wait "$app_pid"; status=$?; set -e
    break
  fi
  sleep 0.1
done
app_pid_done=$app_pid
app_pid=""
[ -n "$status" ] || { app_pid=$app_pid_done; fail "the application did not end within 120 s of the close"; }
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
noise=$(grep -E 'Gtk-|GLib-|Gdk-|GLib-GObject-|WARNING \*\*|CRITICAL \*\*' "$tmp/app.err" || true)
[ -z "$noise" ] || fail "GTK or GLib wrote on standard error: $noise"
# The data folder and the folders it made above it (XDG_DATA_HOME was missing).
modes=$(find "$XDG_DATA_HOME/example.korvanta.vovazhelmora" "$XDG_DATA_HOME" -maxdepth 0 -printf '%m ')
[ "$modes" = "700 700 " ] || fail "the data folder and XDG_DATA_HOME were made with modes $modes, expected 700 700"
echo "desktop-smoke: ok (screenshot $shot)"
