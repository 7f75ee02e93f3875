#!/usr/bin/env bash
# What typing costs in the real WebKitGTK window of a test build, on a
# private Xvfb server with an empty home. Two parts, printed as JSON:
#  - "editor": typing-probe.js types into the chat and benchmark fields
#    through the editor, one character at a time (per field, the time from
#    an insertion to the end of the next frame);
#  - "x_input": a person's road through X (XTest): the benchmark model field
#    clicked, TEXT typed DELAY ms a key, then "Tester" clicked at once;
#    typing-click-probe.js answers what the field held at the click, which
#    model the action acted on, what the field holds at the end and when the
#    keys landed. KVH_TYPING_LOAD=N runs N busy loops beside the window.
# Run by hand:
#   bench/page/typing-window.sh [APP] [TEXT] [DELAY_MS]
#   (defaults build/test/bin/korvanta-vovaz-helmora, moteur-essai:tiny, 15)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "${1:-$here/../../build/test/bin/korvanta-vovaz-helmora}")
text=${2:-moteur-essai:tiny}
delay=${3:-15}
source "$here/../../tests/e2e/support/xvfb.sh" typing-window
source "$here/../../tests/e2e/support/app.sh"
use_home "$tmp/home"

busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; busy=(); }
trap 'stop_busy; cleanup' EXIT
for _ in $(seq "${KVH_TYPING_LOAD:-0}"); do (while :; do :; done) & busy+=("$!"); done

run_app "$here/typing-probe.js"
editor=$(cat "$tmp/answer.json")

# the layout: where the field and the button are, from a first launch
{ echo "globalThis.KVH_TYPING_LAYOUT = true;"; cat "$here/typing-click-probe.js"; } >"$tmp/layout-probe.js"
run_app "$tmp/layout-probe.js"
read -r inner_w inner_h fx fy bx by < <(python3 -c '
import json, sys
a = json.load(open(sys.argv[1]))
print(a["inner"]["width"], a["inner"]["height"], a["field"]["x"], a["field"]["y"], a["button"]["x"], a["button"]["y"])' "$tmp/answer.json")

start_app "$here/typing-click-probe.js"
window=$($x11 wait "$title" 60) || fail "no window"
# the probe saves a file once it listens
for _ in $(seq 1200); do
  [ -e "$HOME/Downloads/kvh-typing-ready.txt" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended before the typing"
  sleep 0.1
done
[ -e "$HOME/Downloads/kvh-typing-ready.txt" ] || fail "the probe did not get ready"
python3 "$here/x-typing.py" "$window" "$inner_w" "$inner_h" "$fx" "$fy" "$bx" "$by" "$delay" "$text"
[ -n "${KVH_TYPING_SHOT:-}" ] && $x11 shot "$KVH_TYPING_SHOT"
# a dialog the action opens is refused, as a person who did not mean it
for _ in 1 2 3 4 5 6; do
  sleep 2
  kill -0 "$app_pid" 2>/dev/null || break
  $x11 key 0 Escape >/dev/null 2>&1 || true
done
wait_app 120
stop_busy
printf '{"editor":%s,"x_input":%s}\n' "$editor" "$(cat "$tmp/answer.json")"
