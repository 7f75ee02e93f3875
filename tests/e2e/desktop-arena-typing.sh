#!/usr/bin/env bash
# The stack arena's four "Version exacte" fields in a test build's real
# WebKitGTK window, on a private Xvfb server, on a busy machine: the window
# and its server run on two processors, each kept busy by a loop of its own
# while the keys come. A click into each field and its version typed at once,
# 50 ms a key (a fast typist), the next click right after the last key, as
# XTest sends them. WebKitGTK sends a click to the page ahead of the keys it
# still holds, so a page slower than the keys gets them in the next field;
# each field must hold what was typed into it. Run alone (RUN_SERIAL), so
# that the load is the test's own.
#   desktop-arena-typing.sh APP
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"
if [ -z "${KVH_TYPING_CPUS:-}" ]; then
  cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  KVH_TYPING_CPUS=$cpus exec taskset -c "$cpus" "$0" "$@"
fi

app=$(realpath "${1:?usage: desktop-arena-typing.sh APP}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-arena-typing
source "$here/support/app.sh"
use_home "$tmp/home"
cat "$here/support/page-steps.js" "$here/desktop-arena-typing.js" >"$tmp/probe.js"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
places=$(screen_places "$window" arena_fields)
read -r -a place <<<"$places"
busy=()
stop_busy() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; busy=(); }
trap 'stop_busy; cleanup' EXIT
for cpu in ${KVH_TYPING_CPUS//,/ }; do
  taskset -c "$cpu" timeout 60 sh -c 'while :; do :; done' &
  busy+=($!)
done
$x11 fill 0.05 "${place[0]}" "${place[1]}" k2-0711 "${place[2]}" "${place[3]}" 0.3.1 \
  "${place[4]}" "${place[5]}" 1.0.67 "${place[6]}" "${place[7]}" 4.5-sonnet
sleep 2
stop_busy
release_app "$window" Shift_L
python3 - "$tmp/answer.json" <<'PY' || fail "the typed versions: $(cat "$tmp/answer.json")"
import json, sys
answer = json.load(open(sys.argv[1]))
assert answer["values"] == ["k2-0711", "0.3.1", "1.0.67", "4.5-sonnet"], answer
assert answer["badge"] == "prêt à sceller", answer
PY
