#!/usr/bin/env bash
# The person's place in the real window when its web process ends (killed by
# its pid) during a benchmark, held by the fake Ollama: 1 s after its start,
# the page the window loads again draws the benchmark running (its line with
# the time since the first page started it, its button greyed, its model and
# prompt), the chat's question typed on the first page and the open section
# are back, and the page names what came back; the board's key typed there
# is not. Killed again soon after, the window shows its stopped page, whose
# button, clicked, brings the page back with the fields again. The window
# then closes with 0. A screenshot of the page given back.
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
start_fake_ollama --tags "$here/../fixtures/model_runtime/tags.json" \
  --chat-gate "$tmp/chat-gate" --log "$tmp/ollama.log"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

# The first page's fields and open section, as the page gives them back.
fields='(a["page"] == "app" and a["tab"] == "tests" and a["section"] == ".benchmark-panel"
  and a["model"] == "llama3:latest" and a["prompt"] == "Combien de VRAM faut-il ?"
  and a["question"] == "Quel modèle garder pour coder ?" and a["key"] == ""
  and a["restored"]["notRestored"] == ["la clé d\x27API du tableau", "le contexte local de la carte"])'

first=$(answer 1)
check "$first" '(a["step"] == 0 and a["restored"]["restored"] == [])'
box=$($x11 wait "Autoriser le benchmark local" 120) || fail "no benchmark confirmation dialog"
$x11 key "$box" space
for _ in $(seq 600); do grep -q '^POST /api/chat$' "$tmp/ollama.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^POST /api/chat$' "$tmp/ollama.log" || fail "the benchmark did not reach Ollama: $(cat "$tmp/ollama.log")"
sleep 1

kill_web_process
second=$(answer 2)
check "$second" "$fields"
check "$second" '(a["at_ms"] < 3000 and a["disabled"] and a["line"] is not None
  and __import__("re").fullmatch(r"Benchmark de llama3:latest en cours… ([0-9]+) s", a["line"])
  and int(a["line"].split()[-2]) >= 1
  and a["restored"]["restored"] == ["les champs du benchmark", "les champs du dialogue", "la section ouverte"])'
echo "desktop-place: at $(python3 -c 'import json,sys; a=json.loads(sys.argv[1]); print(a["at_ms"], "ms:", a["line"], "· button greyed:", a["disabled"])' "$second")"
$x11 settled "$shots/desktop-place-restored.png" 2
: >"$tmp/chat-gate"

# Ended again soon after: the stopped page, then its button.
kill_web_process
stopped=$(answer 3)
check "$stopped" 'a["page"] == "stopped"'
places=$(screen_places "$window" retry)
read -r -a place <<<"$places"
$x11 fill 0 "${place[0]}" "${place[1]}" ""
again=$(answer 4)
check "$again" "$fields"

$x11 close "$window"
wait_exit 60
stop_fake
[ "$status" -eq 0 ] || fail "exit status $status after the close, expected 0"
echo "desktop-place: ok (screenshot $shots/desktop-place-restored.png)"
