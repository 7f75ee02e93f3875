#!/usr/bin/env bash
# The agent road in a test build's real WebKitGTK window, on a private Xvfb
# server, started by scripts/try-agents (its Planka stand-in on the
# namespace's loopback, its stand-in coding-agent tools found through the
# home it gives the application): by clicks only, with no document handed to
# the page, the probe observes the board, prepares a card, compiles its plan
# and routes it (first screenshot), then in TrialWorks seals the hidden
# suite, prepares the experiment from that plan and routing, the workspaces,
# the isolation and Chromium checks, and runs the reference pilot, whose page
# confirmation is answered from the keyboard (second screenshot); the texts
# it answers are checked.
#   desktop-workstack-flow.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-workstack-flow.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-workstack-flow
source "$here/support/app.sh"
source "$here/support/french-figure.sh"
mkdir -p "$shots"

# The runtime folder of a private home; try-agents gives the application a
# home of its own under $tmp/trial.
use_home "$tmp/home"
port=8137
{ printf 'const PLANKA = { base: "http://127.0.0.1:%s", board: "essai", key: "cle-essai-desktop" };\n' "$port"
  cat "$here/support/page-steps.js" "$here/desktop-workstack-flow.js"; } >"$tmp/probe.js"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
(cd "$tmp" && KVH_PAGE_PROBE_SCRIPT="$tmp/probe.js" KVH_PAGE_PROBE_OUT="$tmp/answer.json" \
  exec "$here/../../scripts/try-agents" --app "$app" --dir "$tmp/trial" --port "$port") >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
window=$($x11 wait "$title" 180) || fail "no window titled \"$title\" within 180 s: $(cat "$tmp/app.out")"
grep -qx "scripts/try-agents: Planka board on http://127.0.0.1:$port (board id: essai, any API key)" "$tmp/app.out" ||
  fail "try-agents did not name its board: $(cat "$tmp/app.out")"

shot="$shots/desktop-workstack-flow.png"
ready=""
for _ in $(seq 1800); do
  if grep -q 'workstack_flow_ready' "$tmp/replies.jsonl" 2>/dev/null; then ready=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || fail "the probe did not reach the routing: $(cat "$tmp/answer.json" 2>/dev/null)"
$x11 settled "$shot" 10
# on to TrialWorks; the reference pilot's page confirmation, confirmed
dialog=""
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || break
  $x11 key "$window" Control_L 2>/dev/null || true
  if dialog=$($x11 wait "$title" 1 "$window" 2>/dev/null); then break; fi
  dialog=""
done
[ -n "$dialog" ] || fail "no confirmation of the reference pilot: $(cat "$tmp/answer.json" 2>/dev/null)"
# The focus starts on "Continuer".
$x11 key "$dialog" space
pilot_shot="$shots/desktop-workstack-pilot.png"
ready=""
for _ in $(seq 3000); do
  if grep -q 'workstack_pilot_ready' "$tmp/replies.jsonl" 2>/dev/null; then ready=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || fail "the probe did not reach the pilot's result: $(cat "$tmp/answer.json" 2>/dev/null)"
$x11 settled "$pilot_shot" 10
release_app "$window" Control_L

python3 - "$tmp/answer.json" "$french_figure" <<'PY' || fail "workstack flow: $(cat "$tmp/answer.json")"
import json, re, sys
# One line break between paragraphs: engines differ on the blank line
# between them (Debian 12's WebKitGTK reads none, Debian 13's one).
def one_break(value):
    if isinstance(value, str):
        return re.sub(r"\n{2,}", "\n", value)
    if isinstance(value, list):
        return [one_break(item) for item in value]
    if isinstance(value, dict):
        return {key: one_break(item) for key, item in value.items()}
    return value
facts = one_break(json.load(open(sys.argv[1], encoding="utf-8")))
figure = sys.argv[2]
observed = facts["observed"]
assert observed["state"] == "2 en Ready for Agent · lecture seule", observed
assert observed["key"] == "", observed
assert "Le plateau déborde" not in observed["box"], observed
prepared = facts["prepared"]
assert prepared["status"] == "Carte préparée : Corriger le rendu du plateau", prepared
assert prepared["state"] == "prêt à compiler", prepared
assert prepared["card"].split("\n")[:2] == ["Corriger le rendu du plateau", "planka:c1 · contrat complet"], prepared
compiled = facts["compiled"]
assert compiled["status"] == "Plan Vodavarur prêt pour validation humaine", compiled
assert compiled["state"] == "prêt pour validation", compiled
head = compiled["head"].split("\n")
assert re.match(r"^ws-[0-9a-f]{24}$", head[0]) and head[1] == "Qualité · plan uniquement · gate humaine obligatoire", head
assert facts["edited"] == {"state": "prêt à compiler", "moved": 0}, facts["edited"]
routed = facts["routed"]
assert re.match(r"^Zuderorire Rerude : (proposition complète|proposition partielle)$", routed["status"]), routed
summary = routed["summary"].split("\n")
assert summary[0] == "Code · simulation uniquement", summary
assert any(line.startswith("Codex") for line in routed["candidates"]), routed
# TrialWorks from the plan and routing the panels made: every ticked stack found on the login shell's path
trialworks = facts["trialworks"]
assert trialworks["ready"]["badge"] == "prêt à préparer", trialworks
assert trialworks["sealed"] == "Suite cachée scellée localement", trialworks
compiled = trialworks["compiled"]
assert compiled["badge"] == "exploratoire prêt" and compiled["status"] == "Expérience TrialWorks prête, sans exécution", compiled
box = compiled["box"].split("\n")
assert re.match(r"^tw-[0-9a-f]{24}$", box[0]), box
for stack in ["Codex CLI seul", "Claude Code seul", "Hermes planifie, Codex construit, Claude vérifie"]:
    assert box[box.index(stack) + 2] == "protocole attribué", (stack, box)
assert trialworks["prepared"] == "Workspaces TrialWorks préparés", trialworks
assert trialworks["isolated"] == {"badge": "canari isolé vérifié", "runner": "prêt sur consentement"}, trialworks
assert trialworks["runtime"] == "Chromium vérifié", trialworks
pilot = facts["pilot"]
assert pilot["badge"] == "transport isolé vérifié" and pilot["status"] == "Pilote isolé TrialWorks vérifié", pilot
lines = pilot["box"].split("\n")
assert lines[0] == "Worker de référence réussi · évaluateur indépendant 6/6", lines
assert re.match(rf"^linux-bwrap-native · worker {figure} ms · vérification {figure} ms · soumission montée en lecture seule$", lines[1]), lines
assert pilot["summary"] == "5/6 vérifiées · 1 à préparer", pilot
PY
echo "desktop-workstack-flow: ok (screenshots $shot, $pilot_shot)"
