#!/usr/bin/env bash
# Starts the real application on a private Xvfb server with an empty home,
# waits for its window, takes a screenshot, closes the window the way the
# close box does (WM_DELETE_WINDOW) and checks that the process ends with 0.
#   desktop-smoke.sh APP [SCREENSHOT_DIR]
set -euo pipefail

app=$(realpath "${1:?usage: desktop-smoke.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
x11="python3 $here/x11_window.py"
title="Korvanta Vovaz Helmora"

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "desktop-smoke: $*" >&2
  [ -s "$tmp/app.err" ] && sed 's/^/  app: /' "$tmp/app.err" >&2
  exit 1
}

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
[ -s "$tmp/display" ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.err")"
export DISPLAY=":$(head -n1 "$tmp/display")"

mkdir -p "$tmp/home" "$tmp/run" "$shots"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run"
# WebKitGTK's own libraries keep allocations until exit; the leak check is
# not ours to make here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

(cd "$tmp" && exec "$app") >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!

window=$($x11 wait "$title" 60) || fail "no window titled \"$title\" within 60 s"
# Without a window manager GTK draws a solid frame of a few pixels around
# the 1360 x 880 page and its header bar.
read -r _ _ width height < <($x11 geometry "$window")
[ "$width" -ge 1360 ] && [ "$width" -le 1380 ] || fail "window width $width, expected 1360 and its frame"
[ "$height" -ge 880 ] && [ "$height" -le 1000 ] || fail "window height $height, expected 880, its title bar and frame"

# The page is dark once painted; the background before it is too.
shot="$shots/desktop.png"
ok=""
for _ in $(seq 30); do
  if $x11 dark "$window" "$shot" >/dev/null; then ok=1; break; fi
  sleep 0.5
done
[ -n "$ok" ] || fail "the window is not dark (screenshot $shot)"
sleep 2  # let the page finish painting for the screenshot
$x11 shot "$shot"

kill -0 "$app_pid" 2>/dev/null || fail "the application ended before it was closed"
$x11 close "$window"
status=""
for _ in $(seq 200); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    set +e; wait "$app_pid"; status=$?; set -e
    break
  fi
  sleep 0.1
done
app_pid_done=$app_pid
app_pid=""
[ -n "$status" ] || { app_pid=$app_pid_done; fail "the application did not end within 20 s of the close"; }
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
echo "desktop-smoke: ok (screenshot $shot)"
