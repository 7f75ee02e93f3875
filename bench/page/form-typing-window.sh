#!/usr/bin/env bash
# Where keys typed into the board observer's form land in the real WebKitGTK
# window of a test build, on a private Xvfb server with an empty home: the
# instance address, the board and the key typed through X (XTest) DELAY ms a
# key, each field clicked GAP ms after the last key of the one before, as a
# person fills the form. form-typing-probe.js answers, as JSON, what each
# field holds, which field each key landed in, and the time the fields'
# listeners took per key. A busy machine: KVH_TYPING_LOAD=N busy loops, and
# with KVH_TYPING_CORES=LIST (taskset's list, e.g. 12,13) the loops, the
# window and its X server all pinned to those cores. KVH_TYPING_BARE=1: the
# same fields without the page's listeners.
# Run by hand:
#   bench/page/form-typing-window.sh [APP] [DELAY_MS] [GAP_MS]
#   (defaults build/test/bin/korvanta-vovaz-helmora, 60, 800)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "${1:-$here/../../build/test/bin/korvanta-vovaz-helmora}")
delay=${2:-60}
gap=${3:-800}
source "$here/../../tests/e2e/support/xvfb.sh" form-typing-window
source "$here/../../tests/e2e/support/app.sh"
use_home "$tmp/home"

pin=()
if [ -n "${KVH_TYPING_CORES:-}" ]; then
  pin=(taskset -c "$KVH_TYPING_CORES")
  taskset -pc "$KVH_TYPING_CORES" "$xvfb_pid" >/dev/null
fi
busy=()
stop_busy() { for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done; busy=(); }
trap 'stop_busy; cleanup' EXIT
start_pinned() {
  rm -f "$tmp/answer.json"
  (cd "$tmp" && KVH_PAGE_PROBE_SCRIPT="$1" KVH_PAGE_PROBE_OUT="$tmp/answer.json" exec "${pin[@]}" "$app") \
    >"$tmp/app.out" 2>"$tmp/app.err" &
  app_pid=$!
}

# the layout: where the fields are, from a first launch
{ echo "globalThis.KVH_TYPING_LAYOUT = true;"; cat "$here/form-typing-probe.js"; } >"$tmp/layout-probe.js"
start_pinned "$tmp/layout-probe.js"
wait_app 180
steps=$(python3 -c '
import json, sys
a = json.load(open(sys.argv[1]))
texts = ["http://127.0.0.1:8137", "essai", "cle-essai"]
print(a["inner"]["width"], a["inner"]["height"], *("%d,%d,%s" % (f["x"], f["y"], t) for f, t in zip(a["fields"], texts)))' "$tmp/answer.json")

for _ in $(seq "${KVH_TYPING_LOAD:-0}"); do "${pin[@]}" bash -c 'while :; do :; done' & busy+=("$!"); done
{ [ -n "${KVH_TYPING_BARE:-}" ] && echo "globalThis.KVH_TYPING_BARE = true;"; cat "$here/form-typing-probe.js"; } >"$tmp/probe.js"
start_pinned "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window"
# the probe saves a file once it listens
for _ in $(seq 1800); do
  [ -e "$HOME/Downloads/kvh-typing-ready.txt" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended before the typing"
  sleep 0.1
done
[ -e "$HOME/Downloads/kvh-typing-ready.txt" ] || fail "the probe did not get ready"
read -r inner_w inner_h fields <<<"$steps"
# shellcheck disable=SC2086 # one word per field
python3 "$here/x-form-typing.py" "$window" "$inner_w" "$inner_h" "$delay" "$gap" $fields
[ -n "${KVH_TYPING_SHOT:-}" ] && $x11 shot "$KVH_TYPING_SHOT"
wait_app 240
stop_busy
cat "$tmp/answer.json"
echo
