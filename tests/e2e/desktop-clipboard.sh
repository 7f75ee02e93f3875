#!/usr/bin/env bash
# A copy in a test build's real WebKitGTK window: the memory note's "Copier"
# clicked by the page's own script is refused by the webview, and the status
# line says so in French; clicked by a person (XTest), the note is on the
# clipboard and the status line says it is copied.
#   desktop-clipboard.sh APP
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-clipboard.sh APP}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-clipboard
source "$here/support/app.sh"
use_home "$tmp/home"
cat "$here/support/page-steps.js" "$here/desktop-clipboard.js" >"$tmp/probe.js"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
places=$(screen_places "$window" copy_button)
read -r -a place <<<"$places"
$x11 fill 0 "${place[0]}" "${place[1]}" ""
sleep 1
release_app "$window" Shift_L
python3 - "$tmp/answer.json" <<'PY' || fail "the copies: $(cat "$tmp/answer.json")"
import json, sys
answer = json.load(open(sys.argv[1]))
assert answer["refused"] == "Le presse-papiers a refusé la copie", answer
assert answer["clicked"] == "Note RecallSmith copiée", answer
assert answer["copied"] == "Note copiée depuis la fenêtre", answer
PY
