#!/usr/bin/env bash
# The first window of the real application on a screen smaller than its
# configured size (1360 x 880, the page's own size): the whole window, frame
# and title bar included, lies on the screen, and the status bar at its
# bottom is drawn.
#   desktop-fit.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-fit.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
export KVH_XVFB_SCREEN=1360x880x24
source "$here/support/xvfb.sh" desktop-fit

mkdir -p "$tmp/home" "$tmp/run" "$shots"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run"

(cd "$tmp" && exec "$app") >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

# The status bar's readings are light text on the dark bar, in the last rows.
shot="$shots/desktop-fit-1360x880.png"
drawn=""
for _ in $(seq 240); do
  if $x11 bright "$window" 30 >/dev/null 2>&1; then drawn=1; break; fi
  sleep 0.5
done
$x11 settled "$shot" 10
read -r x y width height < <($x11 geometry "$window")
{ [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le 1360 ] && [ $((y + height)) -le 880 ]; } ||
  fail "the window ($width x $height at $x,$y) does not fit the 1360 x 880 screen (screenshot $shot)"
# No smaller than the screen needs: the frame takes a few pixels only.
{ [ "$width" -ge 1340 ] && [ "$height" -ge 860 ]; } || fail "the window ($width x $height) is smaller than needed"
[ -n "$drawn" ] || fail "the status bar is not drawn at the window's bottom (screenshot $shot)"
$x11 close "$window"
for _ in $(seq 1200); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
app_pid=""
echo "desktop-fit: ok ($width x $height at $x,$y; screenshot $shot)"
