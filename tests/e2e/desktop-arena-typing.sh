#!/usr/bin/env bash
# The stack arena's four "Version exacte" fields in a test build's real
# WebKitGTK window, on a private Xvfb server, on a busy machine: the window
# and its server run on two processors, each kept busy by a loop of its own
# while the keys come. A click into each field, its version typed once the
# page shows the field focused, 50 ms a key (a fast typist), as XTest sends
# them, and the next click once the field reads what was typed, as a person
# looks before going on: WebKitGTK hands the page clicks and keys in queues
# of their own, so on a slow page a click overtakes the keys still held (they
# land in the next field) and a key the click (it lands nowhere). Each field
# must hold what was typed into it.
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
# Waits (60 s at most) until the probe has told TOLD, what the page shows
# as ABOUT says; a failure says what the page showed last.
shown() {
  local told=$1 about=$2
  for _ in $(seq 600); do
    grep -qF "$told" "$tmp/replies.jsonl" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the page did not show $about within 60 s; it told last: $(grep -o 'arena_[a-z]*_[0-9]_[^"]*' "$tmp/replies.jsonl" | tail -n 3 | tr '\n' ' ')"
}
versions=(k2-0711 0.3.1 1.0.67 4.5-sonnet)
for i in "${!versions[@]}"; do
  $x11 fill 0.05 "${place[2 * i]}" "${place[2 * i + 1]}" ""
  shown "arena_focus_${i}_" "field $i focused"
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import x11_window as x; x.type_text(x.open_display(), sys.argv[2], 0.05)' \
    "$here" "${versions[i]}"
  shown "arena_field_${i}_reads_${versions[i]}_" "field $i reading ${versions[i]}"
done
shown arena_badge_ready_ "the arena's badge « prêt à sceller »"
stop_busy
release_app "$window" Shift_L
python3 - "$tmp/answer.json" <<'PY' || fail "the typed versions: $(cat "$tmp/answer.json")"
import json, sys
answer = json.load(open(sys.argv[1]))
assert answer["values"] == ["k2-0711", "0.3.1", "1.0.67", "4.5-sonnet"], answer
assert answer["badge"] == "prêt à sceller", answer
PY
