#!/usr/bin/env bash
# Starts the real application on a private Xvfb server with an empty home,
# waits for its window, takes a screenshot, closes the window the way the
# close box does (WM_DELETE_WINDOW) and checks that the process ends with 0.
#   desktop-smoke.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-smoke.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-smoke

mkdir -p "$tmp/home" "$tmp/run" "$shots"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run"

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
echo "desktop-smoke: ok (screenshot $shot)"
