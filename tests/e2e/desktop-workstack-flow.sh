#!/usr/bin/env bash
# The board observer, the workstack composer and the capability router in a
# test build's real WebKitGTK window, on a private Xvfb server: a Planka
# stand-in on the namespace's loopback serves a board, the probe observes it,
# prepares a card, compiles its plan and routes it to the fake agent tools of
# the login shell's path, by clicks; the screenshot is taken once the probe
# says the routing is in view, and the texts it answers are checked.
#   desktop-workstack-flow.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-workstack-flow.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-workstack-flow
source "$here/support/app.sh"
mkdir -p "$shots"

key=fixture-key-desktop-5Rb8
python3 -u - "$key" >"$tmp/planka.out" 2>"$tmp/planka.err" <<'PY' &
import http.server, json, sys
key = sys.argv[1]
board = json.dumps({
    "item": {"id": "42", "name": "Sprint agents", "projectId": "p"},
    "included": {
        "lists": [
            {"id": "l1", "name": "Ready for agent", "position": 1, "type": "active"},
            {"id": "l2", "name": "Review", "position": 2, "type": "active"},
        ],
        "cards": [
            {"id": "r1", "listId": "l1", "name": "Corriger le rendu du plateau", "description": "secret description", "position": 1},
            {"id": "r2", "listId": "l1", "name": "Ajouter un score", "description": "", "position": 2},
        ],
        "labels": [{"id": "lb1", "name": "Safe to execute"}],
        "cardLabels": [{"cardId": "r1", "labelId": "lb1"}],
        "taskLists": [{"id": "t1", "name": "Acceptance", "cardId": "r1"}],
        "tasks": [{"taskListId": "t1", "isCompleted": False}],
    },
}).encode()
class Board(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/api/boards/42" and self.headers.get("X-Api-Key") == key
        body = board if ok else b'{"code":"E_UNAUTHORIZED"}'
        self.send_response(200 if ok else 401)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Board)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
planka_pid=$!
trap 'kill "$planka_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do [ -s "$tmp/planka.out" ] && break; sleep 0.1; done
port=$(head -n1 "$tmp/planka.out")
[ -n "$port" ] || fail "the Planka stand-in did not start: $(cat "$tmp/planka.err")"

# the fake agent tools, first on the login shell's path
use_home "$tmp/home"
mkdir -p "$tmp/tools"
for name in codex claude hermes-agent kimi; do ln -s "$here/../doubles/bin/agent-cli" "$tmp/tools/$name"; done
printf 'export PATH="%s:$PATH"\n' "$tmp/tools" >"$HOME/.profile"

{ printf 'const PLANKA = { base: "http://127.0.0.1:%s", key: "%s" };\n' "$port" "$key"
  cat "$here/support/page-steps.js" "$here/desktop-workstack-flow.js"; } >"$tmp/probe.js"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

shot="$shots/desktop-workstack-flow.png"
ready=""
for _ in $(seq 1800); do
  if grep -q 'workstack_flow_ready' "$tmp/replies.jsonl" 2>/dev/null; then ready=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || fail "the probe did not reach the routing: $(cat "$tmp/answer.json" 2>/dev/null)"
$x11 settled "$shot" 10
while kill -0 "$app_pid" 2>/dev/null; do
  $x11 key "$window" Control_L 2>/dev/null || true
  sleep 0.2
done
wait_exit
[ "$status" -eq 0 ] || fail "the page probe ended with $status: $(cat "$tmp/answer.json" 2>/dev/null)"

python3 - "$tmp/answer.json" <<'PY' || fail "workstack flow: $(cat "$tmp/answer.json")"
import json, re, sys
facts = json.load(open(sys.argv[1], encoding="utf-8"))
observed = facts["observed"]
assert observed["state"] == "2 prêtes · lecture seule", observed
assert observed["key"] == "", observed
assert "secret description" not in observed["box"], observed
prepared = facts["prepared"]
assert prepared["status"] == "Carte préparée : Corriger le rendu du plateau", prepared
assert prepared["state"] == "prêt à compiler", prepared
assert prepared["card"].split("\n")[:2] == ["Corriger le rendu du plateau", "planka:r1 · contrat complet"], prepared
compiled = facts["compiled"]
assert compiled["status"] == "Plan Vodavarur prêt pour validation humaine", compiled
assert compiled["state"] == "prêt pour validation", compiled
head = compiled["head"].split("\n")
assert re.match(r"^ws-[0-9a-f]{24}$", head[0]) and head[1] == "Qualité · plan uniquement · gate humaine obligatoire", head
routed = facts["routed"]
assert re.match(r"^Zuderorire Rerude : (proposition complète|proposition partielle)$", routed["status"]), routed
summary = routed["summary"].split("\n")
assert summary[0] == "Code · simulation uniquement", summary
assert any(line.startswith("Codex") for line in routed["candidates"]), routed
PY
echo "desktop-workstack-flow: ok (screenshot $shot)"
