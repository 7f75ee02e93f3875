#!/usr/bin/env bash
# The window over a web process that stops answering (kill -STOP), with the
# person only clicking: within seconds the window itself shows a French line
# over the page, with « Attendre » and « Relancer la page », read and pressed
# as a person does (the line read through AT-SPI, on a session bus of the
# test's own; the clicks sent through XTest). The window keeps its size and
# place throughout, and the clicks made on the page while the line shows are
# never played: once the page answers again, a click made then is the first
# it takes. « Attendre » hides the line, and it comes back while the page
# still does not answer; the page let go (kill -CONT), the line goes by
# itself. Frozen again, « Relancer la page » ends the frozen process: a new
# one shows the page, whose notice says why it was reloaded and what was
# lost. The window then closes with 0. A screenshot of the line.
#   desktop-frozen.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"
source "$(dirname "$0")/support/session-bus.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-frozen.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-frozen
source "$here/support/app.sh"
export DBUS_SESSION_BUS_ADDRESS=$bus
mkdir -p "$shots"
use_home "$tmp/home"
cat "$here/support/page-steps.js" "$here/desktop-frozen.js" >"$tmp/probe.js"
export KVH_PAGE_PROBE_EACH_LOAD=1 KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
# A web process left stopped would outlive the test.
frozen=""
trap 'if [ -n "$frozen" ]; then kill -KILL "$frozen" 2>/dev/null || true; fi; cleanup' EXIT

# line shown|hidden SECONDS: waits until the window's line over the page is
# shown (then prints the centres of its two buttons on the screen, "x y x y")
# or hidden, reading the window as a screen reader does (AT-SPI, Debian's
# python3-gi and gir1.2-atspi-2.0). Only the window's own widgets are read:
# the page's accessible objects are the frozen process's.
line() {
  local said
  said=$(/usr/bin/python3 - "$app_pid" "$1" "$2" <<'PY' 2>&1
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

pid, want, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
text = "La page ne répond plus. Vous pouvez attendre qu'elle reprenne ou la relancer."
Atspi.set_timeout(2000, 2000)


def own(node):
    """The nodes of the application's own process under node, depth first."""
    found = [node]
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None and child.get_process_id() == pid:
            found += own(child)
    return found


def bars():
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    nodes = [node for app in apps if app is not None and app.get_process_id() == pid for node in own(app)]
    return [node for node in nodes if node.get_role() == Atspi.Role.INFO_BAR]


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def centre(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return "%d %d" % (box.x + box.width // 2, box.y + box.height // 2)


seen = "no line"
deadline = time.monotonic() + seconds
while time.monotonic() < deadline:
    found = bars()
    if len(found) != 1:
        seen = "%d lines" % len(found)
    elif want == "hidden" and not showing(found[0]):
        sys.exit(0)
    elif want == "shown" and showing(found[0]):
        parts = own(found[0])
        labels = [node.get_name() for node in parts if node.get_role() == Atspi.Role.LABEL and node.get_name()]
        buttons = {node.get_name(): node for node in parts if node.get_role() == Atspi.Role.PUSH_BUTTON and showing(node)}
        if labels == [text] and sorted(buttons) == ["Attendre", "Relancer la page"]:
            print(centre(buttons["Attendre"]), centre(buttons["Relancer la page"]))
            sys.exit(0)
        seen = "labels %r, buttons %r" % (labels, sorted(buttons))
    else:
        seen = "the line " + ("shown" if want == "hidden" else "hidden")
    time.sleep(0.2)
sys.exit("%s after %s s" % (seen, seconds))
PY
) || fail "the line over the page is not $1: $said"
  printf '%s\n' "$said"
}

# press X Y: a click there, as the person's.
press() { $x11 fill 0 "$1" "$2" ""; }

# clicks HALF: how many clicks the page took in that half of itself.
clicks() { grep -c "frozen_probe_click_$1_" "$tmp/replies.jsonl" 2>/dev/null || true; }
# size: the window's frame, "X Y WIDTH HEIGHT".
size() { $x11 geometry "$window"; }

first=$(answer 1)
check "$first" 'a == {"page": "/index.html", "note": "", "shown": False, "shell": True}'
line hidden 5 >/dev/null
frozen=$(web_process)
before=$(size)
read -r wx wy _ wh <<<"$before"
# Points of the page's left margin in its upper and lower halves, below
# where the line shows.
top=("$((wx + 6))" "$((wy + wh / 2 - 40))")
bottom=("$((wx + 6))" "$((wy + wh * 3 / 4))")
press "${top[@]}"
for _ in $(seq 100); do [ "$(clicks top)" -ge 1 ] && break; sleep 0.1; done
[ "$(clicks top)" -eq 1 ] || fail "the page did not take a click while it answered"

# Stopped, then only clicked, as a person who does not type: the window
# names it by itself, within the watch's bound and the line's wait.
kill -STOP "$frozen"
stopped=$SECONDS
press "${bottom[@]}"
shown=$(line shown 20)
said_after=$((SECONDS - stopped))
read -r -a buttons <<<"$shown"
grep -q '^page sans réponse : son processus web ne répond plus$' "$tmp/app.err" ||
  fail "the line shows before the window heard that the page does not answer"
[ "$(size)" = "$before" ] || fail "the line moved or resized the window: $before, then $(size)"
$x11 settled "$shots/desktop-frozen-line.png" 5
# Clicks on the page under the line, which it must never take.
for _ in 1 2 3; do press "${bottom[@]}"; done

# « Attendre »: the line goes, then comes back while the page still does not answer.
press "${buttons[0]}" "${buttons[1]}"
line hidden 5 >/dev/null
press "${bottom[@]}"
line shown 30 >/dev/null

# Let go, the page answers: the line goes by itself.
kill -CONT "$frozen"
line hidden 30 >/dev/null
grep -q '^page de retour : son processus web répond de nouveau$' "$tmp/app.err" ||
  fail "the line went before the window heard that the page answers again"
same=$(web_process)
[ "$same" = "$frozen" ] || fail "the web process changed while it was only stopped: $frozen, then $same"
[ "$(size)" = "$before" ] || fail "the window changed through the line: $before, then $(size)"
# A click now is taken, and none of those made while the page did not answer.
press "${top[@]}"
for _ in $(seq 100); do [ "$(clicks top)" -ge 2 ] && break; sleep 0.1; done
[ "$(clicks top)" -eq 2 ] || fail "the page took no click once it answered again"
early=$(clicks bottom)
[ "$early" -le 1 ] || fail "the page took $early clicks made while it did not answer"

# Frozen again, « Relancer la page »: a new web process shows the page.
kill -STOP "$frozen"
shown=$(line shown 20)
read -r -a buttons <<<"$shown"
press "${buttons[2]}" "${buttons[3]}"
back=$(answer 2)
line hidden 5 >/dev/null
$x11 settled "$shots/desktop-frozen-reloaded.png" 5
! kill -0 "$frozen" 2>/dev/null || fail "the frozen web process $frozen is still there"
fresh=$(web_process)
[ "$fresh" != "$frozen" ] || fail "no new web process"
check "$back" 'a == {"page": "/index.html", "shown": True, "shell": True,
  "note": "Page relancée : le processus qui l\x27affichait a été arrêté parce qu\x27il ne répondait plus."}'

$x11 close "$window"
wait_exit 60
[ "$status" -eq 0 ] || fail "exit status $status after the close, expected 0"
echo "desktop-frozen: line after ${said_after} s of clicks only; the click before it taken: ${early}"
echo "desktop-frozen: ok (screenshots $shots/desktop-frozen-line.png, $shots/desktop-frozen-reloaded.png)"
