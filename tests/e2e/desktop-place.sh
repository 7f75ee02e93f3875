#!/usr/bin/env bash
# The person's place in the real window when its web process ends (killed by
# its pid): the fields typed on the first page (the benchmark's model and
# prompt, the chat's question) and its open section come back on the page the
# window loads again, which names them; the board's key typed there does not.
# Killed twice in a row, the window shows its stopped page, whose button,
# clicked, brings the page back with them again. The window then closes
# with 0. A screenshot of the page given back.
#   desktop-place.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-place.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-place
source "$here/support/app.sh"
mkdir -p "$shots"
use_home "$tmp/home"
cat "$here/support/page-steps.js" "$here/desktop-place.js" >"$tmp/probe.js"
export KVH_PAGE_PROBE_EACH_LOAD=1 KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

kill_web_process() {
  local pid
  pid=$(web_process) || exit 1
  kill -KILL "$pid"
}

# What the page shows of the first page's place, and says of it.
back='(a["page"] == "app" and a["tab"] == "tests" and a["section"] == ".benchmark-panel"
  and a["model"] == "qwen3:0.6b" and a["prompt"] == "Combien de VRAM faut-il ?"
  and a["question"] == "Quel modèle garder pour coder ?" and a["key"] == ""
  and a["restored"]["restored"] == ["les champs du benchmark", "les champs du dialogue", "la section ouverte"]
  and a["restored"]["notRestored"] == ["la clé d\x27API du tableau"])'

first=$(answer 1)
check "$first" '(a["page"] == "app" and a["step"] == 0 and a["model"] == "qwen3:0.6b" and a["restored"]["restored"] == [])'
kill_web_process
second=$(answer 2)
check "$second" "$back"
$x11 shot "$shots/desktop-place-restored.png"

# Ended again soon after: the stopped page, then its button.
kill_web_process
stopped=$(answer 3)
check "$stopped" 'a["page"] == "stopped"'
places=$(screen_places "$window" retry)
read -r -a place <<<"$places"
$x11 fill 0 "${place[0]}" "${place[1]}" ""
again=$(answer 4)
check "$again" "$back"

$x11 close "$window"
wait_exit 60
[ "$status" -eq 0 ] || fail "exit status $status after the close, expected 0"
echo "desktop-place: ok (screenshot $shots/desktop-place-restored.png)"
