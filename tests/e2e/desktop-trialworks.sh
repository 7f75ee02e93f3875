#!/usr/bin/env bash
# The TrialWorks panel in a test build's real WebKitGTK window, on a private
# Xvfb server with an empty home: with the workstack and router documents
# the core seals (bin/trialworks_fixtures) offered to it, the probe seals the
# hidden suite, compiles the experiment, prepares the workspaces, tests the
# isolation (real bubblewrap) and checks Chromium under it by clicks; the
# screenshot is taken once
# the probe says the execution steps are in view; then the stack arena's
# compass, compiled from a scoreboard of the core (the fixtures' attempts),
# is shot in turn, and the badges, status line and boxes it answers are
# checked.
#   desktop-trialworks.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-trialworks.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-trialworks
source "$here/support/app.sh"
source "$here/support/french-figure.sh"
mkdir -p "$shots"

fixtures=$(ASAN_OPTIONS=detect_leaks=0 "$(dirname "$app")/trialworks_fixtures") || fail "trialworks_fixtures failed"
{ printf 'const FIXTURES = %s;\n' "$fixtures"; cat "$here/support/page-steps.js" "$here/desktop-trialworks.js"; } >"$tmp/probe.js"
use_home "$tmp/home"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

shot="$shots/desktop-trialworks.png"
ready=""
for _ in $(seq 1200); do
  if grep -q 'trialworks_probe_ready' "$tmp/replies.jsonl" 2>/dev/null; then ready=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || fail "the probe did not reach the compiled panel: $(cat "$tmp/answer.json" 2>/dev/null)"
$x11 settled "$shot" 10
# then the stack arena's compass
compass_shot="$shots/desktop-trialworks-compass.png"
ready=""
for _ in $(seq 600); do
  if grep -q 'trialworks_compass_ready' "$tmp/replies.jsonl" 2>/dev/null; then ready=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  $x11 key "$window" Control_L 2>/dev/null || true
  sleep 0.2
done
[ -n "$ready" ] || fail "the probe did not reach the compass: $(cat "$tmp/answer.json" 2>/dev/null)"
$x11 settled "$compass_shot" 10
release_app "$window" Shift_L

python3 - "$tmp/answer.json" "$french_figure_from_one" <<'PY' || fail "TrialWorks panel: $(cat "$tmp/answer.json")"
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
figure_from_one = sys.argv[2]
assert facts["ready"] == "prêt à préparer", facts["ready"]
sealed = facts["sealed"]
assert sealed["status"] == "Suite cachée scellée localement" and sealed["button"] == "Remplacer la suite", sealed
assert re.match(r"^hs-[0-9a-f]{24}\n", sealed["box"]), sealed["box"]
compiled = facts["compiled"]
assert compiled["badge"] == "exploratoire prêt", compiled
assert compiled["status"] == "Expérience TrialWorks prête, sans exécution", compiled
assert compiled["summary"] == "1/6 vérifiées · 4 à préparer", compiled["summary"]
assert re.match(r"^tw-[0-9a-f]{24}\n", compiled["box"]), compiled["box"]
assert "Suite privée réservée au holdout Ollama" in compiled["box"], compiled["box"]
prepared = facts["prepared"]
assert prepared["status"] == "Workspaces TrialWorks préparés", prepared
assert prepared["box"].startswith("9 espaces frais liés au préflight\n3 stacks × 3 seeds publics"), prepared["box"]
assert prepared["isolation"] == "à tester", prepared
isolated = facts["isolated"]
assert isolated["badge"] == "canari isolé vérifié", isolated
assert isolated["status"] == "Canari d'isolation TrialWorks vérifié", isolated
assert "canari réussi\nNamespaces utilisateur, montage, réseau et processus séparés" in isolated["box"], isolated["box"]
assert isolated["runner"] == "prêt sur consentement", isolated
assert isolated["summary"] == "3/6 vérifiées · 2 à préparer", isolated["summary"]
runtime = facts["runtime"]
assert runtime["badge"] == "Chromium vérifié", runtime
assert runtime["status"] == "Chromium isolé vérifié", runtime
assert re.match(rf"^Chromium headless démarre dans Linux\ninstallation système · canari {figure_from_one} ms · réseau isolé par Bubblewrap\n", runtime["box"]), runtime["box"]
assert runtime["copy"] == "hidden", runtime
assert runtime["summary"] == "4/6 vérifiées · 1 à préparer", runtime["summary"]
compass = facts["compass"]
assert compass["status"] == "Boussole compilée : cinq lectures séparées, aucun gagnant global", compass
assert compass["lenses"] == ["fixed_commitment", "speed", "autonomy", "reliability", "trade_off"], compass
PY
echo "desktop-trialworks: ok (screenshot $shot)"
