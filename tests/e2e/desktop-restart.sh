#!/usr/bin/env bash
# The window when the web process of its page ends (killed by its pid), during
# a benchmark the page started: the page comes back, its notice says it was
# restarted and why and that the benchmark's result is kept, and the result
# reaches the page and the history once the run ends; a second end
# soon after shows the stopped page, whose button, clicked, brings the page
# back; the window then closes with 0. Screenshots of the notice and of the
# stopped page.
#   desktop-restart.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-restart.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-restart
source "$here/support/app.sh"
mkdir -p "$shots"
use_home "$tmp/home"
cat "$here/support/page-steps.js" "$here/desktop-restart.js" >"$tmp/probe.js"
export KVH_PAGE_PROBE_EACH_LOAD=1 KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
# Ollama: the fake, whose chat answers wait for a file.
start_fake_ollama --tags "$here/../fixtures/model_runtime/tags.json" \
  --chat-gate "$tmp/chat-gate" --log "$tmp/ollama.log"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

first=$(answer 1)
check "$first" '(a["page"] == "app" and a["shell"] and not a["notice"].startswith("Page relancée") and a["started"]
  and a["history"] == 0)'

# The benchmark the first page started: confirmed, then held at its first
# chat until the page has ended.
box=$($x11 wait "Autoriser le benchmark local" 120) || fail "no benchmark confirmation dialog"
# The focus starts on the first button, "Lancer le test".
$x11 key "$box" space
for _ in $(seq 600); do grep -q '^POST /api/chat$' "$tmp/ollama.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^POST /api/chat$' "$tmp/ollama.log" || fail "the benchmark did not reach Ollama: $(cat "$tmp/ollama.log")"

kill_web_process
# The run ends once the window has seen its page end, not before.
for _ in $(seq 600); do grep -q 'page relancée' "$tmp/app.err" && break; sleep 0.1; done
grep -q 'page relancée' "$tmp/app.err" || fail "the window did not see its page end: $(cat "$tmp/app.err")"
# The benchmark goes on a few seconds after the page is back.
(sleep 6; : >"$tmp/chat-gate") &
back=$(answer 2)
$x11 shot "$shots/desktop-restart-notice.png"
reason="Page relancée : le processus qui l\x27affichait s\x27est arrêté brutalement (plantage ou arrêt forcé)."
kept=" Ce qui revient comme vous l\x27aviez laissé : les champs du benchmark, les champs du dialogue et la section ouverte."
kept+=" Ce qui n\x27est jamais gardé, à saisir de nouveau : la clé d\x27API du tableau et le contexte local de la carte."
kept+=" Une action lancée avant la relance a été gardée : le benchmark de llama3:latest, "
check "$back" "(a[\"notice\"].startswith(\"$reason\") and a[\"tone\"] == \"warn\" and a[\"shell\"])"
check "$back" "a[\"running\"] == \"$reason$kept\" \"toujours en cours (son résultat s\x27affichera à sa place dès qu\x27il arrivera).\""
check "$back" "a[\"taken_notice\"] == \"$reason$kept\" \"terminé et repris.\""
check "$back" '(a["taken"] == "Benchmark de llama3:latest repris après la relance de la page : Test réussi"
  and "tok/s" in a["result"] and a["history"] == [["llama3:latest", True]])'
archive=$(find "$tmp/home" -name brevant-benchmark-history-v1.jsonl | head -n 1)
for _ in $(seq 300); do [ -s "$archive" ] && break; sleep 0.1; done
python3 - "$archive" <<'PY' || fail "the Brevant archive holds $(cat "$archive" 2>/dev/null)"
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
assert [(e["model"], e["success"]) for e in entries] == [("llama3:latest", True)], entries
PY

kill_web_process
stopped=$(answer 3)
$x11 settled "$shots/desktop-restart-stopped.png" 5
check "$stopped" 'a["page"] == "stopped" and a["title"] == "La page s\x27est de nouveau arrêtée" and a["button"] == "Relancer la page" and a["focused"]'
check "$stopped" '"moins de 30 secondes" in a["text"] and "brutalement" in a["text"]'

places=$(screen_places "$window" retry)
read -r -a place <<<"$places"
$x11 fill 0 "${place[0]}" "${place[1]}" ""
again=$(answer 4)
check "$again" 'a["page"] == "app" and a["shell"] and not a["notice"].startswith("Page relancée")'

$x11 close "$window"
wait_exit 60
stop_fake
[ "$status" -eq 0 ] || fail "exit status $status after the close, expected 0"
echo "desktop-restart: ok (screenshots $shots/desktop-restart-notice.png, $shots/desktop-restart-stopped.png)"
