#!/usr/bin/env bash
# Checks the page's layout in the real WebKitGTK window of a test build, on a
# private Xvfb server with an empty home: the GTK host runs desktop-layout.js
# after load and writes its facts (KVH_PAGE_PROBE_SCRIPT/_OUT), while the
# status bar's text is looked for on the screen; no button's label is cut. Once with the drawing mode
# this machine gets, once in WebKit's compositing mode (a machine with a GPU).
#   desktop-layout.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-layout.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-layout
source "$here/support/app.sh"
mkdir -p "$shots"

# check MODE: one launch; MODE is "default" or "always" (compositing forced).
check() {
  local mode=$1 home="$tmp/$1" facts="$tmp/$1.json" shot="$shots/desktop-layout-$1.png"
  mkdir -p "$home/home" "$home/run"
  chmod 700 "$home/run"
  (
    cd "$home"
    export HOME="$home/home" XDG_DATA_HOME="$home/home/.local/share" XDG_CACHE_HOME="$home/home/.cache"
    export XDG_CONFIG_HOME="$home/home/.config" XDG_RUNTIME_DIR="$home/run"
    export KVH_PAGE_PROBE_SCRIPT="$here/desktop-layout.js" KVH_PAGE_PROBE_OUT="$facts"
    [ "$mode" = always ] && export KVH_PAGE_PROBE_ACCELERATION=always
    exec "$app"
  ) >"$tmp/app.out" 2>"$tmp/app.err" &
  app_pid=$!

  local window
  window=$($x11 wait "$title" 120) || fail "$mode: no window titled \"$title\" within 120 s"
  # The status bar's readings are light text on the dark bar; the script keeps
  # the window open after its facts are taken until Control is pressed.
  local drawn=""
  while kill -0 "$app_pid" 2>/dev/null; do
    if $x11 bright "$window" 30 >/dev/null 2>&1; then drawn=1; break; fi
    sleep 0.3
  done
  $x11 shot "$shot" 2>/dev/null || true
  while kill -0 "$app_pid" 2>/dev/null; do
    $x11 key "$window" Control_L 2>/dev/null || true
    sleep 0.2
  done
  wait_exit
  [ "$status" -eq 0 ] || fail "$mode: the page probe ended with $status: $(cat "$facts" 2>/dev/null)"
  [ -n "$drawn" ] || fail "$mode: the status bar is not drawn (screenshot $shot)"
  python3 - "$mode" "$facts" <<'EOF' || fail "$mode: layout facts $(cat "$facts")"
import json, sys

mode, facts = sys.argv[1], json.load(open(sys.argv[2]))
problems = []
view = facts["viewport"]
for name in ("document", "work_area"):
    if facts[name]["scroll_width"] > facts[name]["client_width"]:
        problems.append("%s overflows sideways: %s" % (name, facts[name]))
bar = facts["status_bar"]
if not (bar and bar["display"] != "none" and bar["visibility"] == "visible" and bar["height"] > 0 and bar["top"] >= 0
        and bar["bottom"] <= view["height"] and bar["left"] >= 0 and bar["right"] <= view["width"] and bar["on_top"]):
    problems.append("status bar not shown within the viewport: %s" % bar)
elif abs(bar["bottom"] - view["height"]) > 0.5 or bar["width"] != view["width"]:
    problems.append("status bar not across the window's bottom edge: %s" % bar)
for selector, block in facts["home"].items():
    if not (block and block["display"] != "none" and block["height"] > 0 and block["top"] < view["height"]):
        problems.append("home block %s not shown: %s" % (selector, block))
if not facts["home"]["#homeInstruments"]["on_top"]:
    problems.append("home instruments covered: %s" % facts["home"]["#homeInstruments"])
scrolled = facts["scrolled"]
if scrolled["scroll_top"] <= 0 or abs(scrolled["head"]["top"]) > 0.5 or not scrolled["head"]["on_top"]:
    problems.append("the head does not stay at the top when the work area scrolls: %s" % scrolled)
if not scrolled["status_bar"]["on_top"] or abs(scrolled["status_bar"]["bottom"] - view["height"]) > 0.5:
    problems.append("the status bar moves when the work area scrolls: %s" % scrolled["status_bar"])
room = facts["monitor_room"]
if (room["open"], room["shut"]) != ("120px", "0px") or abs(room["work_bottom_shut"] - room["work_bottom"] - 120) > 0.5:
    problems.append("the room kept for the live monitor does not reach the shell's last row: %s" % room)
for button in facts["cut_buttons"]:
    problems.append("a button's label is cut: %s" % button)
for line in problems:
    print("  " + line, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
  echo "desktop-layout: $mode ok (screenshot $shot)"
}

check default
check always
