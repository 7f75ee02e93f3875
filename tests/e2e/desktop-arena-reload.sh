#!/usr/bin/env bash
# The stack arena's evaluation in the real window when the web process of
# its page ends (killed by its pid) while the evaluation runs: the arena set
# up by the probe as a person does it (the hidden suite sealed, an
# arrangement sealed, its kit exported through the window's folder chooser,
# the stopwatch run, the consent ticked), then the reference game evaluated
# (the chooser and the confirmation answered from the keyboard, real
# Chromium under bubblewrap). 1 s after the page's start the page the window
# loads again draws the arena busy with the evaluation's line counting from
# its start, the set-up as it was and its notice saying the evaluation still
# runs; once the answer comes the attempt is taken back in place, the notice
# says it was, and no step reads to correct. The window then closes with 0.
# Screenshots at 1 s and after the answer.
#   desktop-arena-reload.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-arena-reload.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-arena-reload
source "$here/support/app.sh"
mkdir -p "$shots" "$tmp/kits" "$tmp/final"
use_home "$tmp/home"
# The window's folder choosers open in the application's folder, $tmp.
mkdir -p "$HOME/.config/glib-2.0/settings"
printf '[org/gtk/settings/file-chooser]\nstartup-mode=%s\n' "'cwd'" >"$HOME/.config/glib-2.0/settings/keyfile"
export GSETTINGS_BACKEND=keyfile
cat "$here/support/page-steps.js" "$here/desktop-arena-reload.js" >"$tmp/probe.js"
export KVH_PAGE_PROBE_EACH_LOAD=1 KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
# The final folder: the reference game, as a candidate.
reference="$here/../../src/agent_bench/assets/reference"
cp "$reference/game.js" "$reference/styles.css" "$tmp/final/"
sed 's/data-status="reference"/data-status="candidate"/' "$reference/index.html" >"$tmp/final/index.html"

# Answers the window's folder chooser titled $1 with the folder $2 of $tmp,
# typed into its location field.
choose_folder() {
  local box
  box=$($x11 wait "$1" 120) || fail "no folder chooser \"$1\": $(cat "$tmp/answer.json" 2>/dev/null)"
  sleep 0.5
  $x11 key "$box" Control_L l
  sleep 0.5
  $x11 type "$box" 0.01 "$2"
  sleep 0.3
  $x11 key "$box" Return
}
# Presses KEY in the window until the probe has told TOLD.
press_until_told() {
  for _ in $(seq 1200); do
    grep -qF "$2" "$tmp/replies.jsonl" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended before the probe told $2"
    $x11 key "$window" "$1" 2>/dev/null || true
    sleep 0.2
  done
  fail "the probe did not tell $2: $(cat "$tmp/answer.json" 2>/dev/null)"
}

start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
choose_folder "Choisir le dossier parent du kit TrialWorks" kits
choose_folder "Choisir le dossier final: index.html, styles.css et game.js" final
box=$($x11 wait "Évaluer cet artefact TrialWorks ?" 120) || fail "no confirmation of the evaluation"
# The focus starts on the first button, "Évaluer hors ligne".
$x11 key "$box" space
first=$(answer 1)
check "$first" '(a["before"]["arena"] == "kit exporté" and a["before"]["plan"] == "Modèle local seul · local"
  and a["before"]["timer"] == "00:00:01" and a["before"]["consent"] and a["before"]["evaluate"] == "enabled"
  and a["busy"] == "opération native" and a["line"].startswith("Évaluation en cours… "))'
compgen -G "$tmp/kits/Korvanta-TrialWorks-twsa-*" >/dev/null || fail "no kit in the folder chosen: $(ls "$tmp/kits")"

kill_web_process
for _ in $(seq 1200); do grep -q 'arena_reload_one_second' "$tmp/replies.jsonl" 2>/dev/null && break; sleep 0.05; done
$x11 shot "$shots/desktop-arena-reload-1s.png"
# then scrolled to the arena's plan, then once the answer was taken
press_until_told Control_L arena_reload_scrolled
$x11 shot "$shots/desktop-arena-reload-running.png"
press_until_told Shift_L arena_reload_taken
$x11 settled "$shots/desktop-arena-reload-taken.png" 2
for _ in $(seq 300); do
  [ "$(grep -vc '"probe_error"' "$tmp/answer.json" 2>/dev/null)" -ge 2 ] && break
  $x11 key "$window" Control_L 2>/dev/null || true
  sleep 0.2
done
back=$(answer 2)
reason="Page relancée : le processus qui l'affichait s'est arrêté brutalement (plantage ou arrêt forcé)."
kept=" Ce qui revient comme vous l'aviez laissé : la section ouverte et l'arrangement de l'arène, ses versions et son chronomètre."
kept+=" Ce qui n'est jamais gardé, à saisir de nouveau : la clé d'API du tableau et le contexte local de la carte."
kept+=" Une action lancée avant la relance a été gardée : l'évaluation de l'artefact, "
# The set-up as the first page left it (its plan, preset, version, stopwatch
# and consent) and no step to correct that was not before, at 1 s and after
# the answer.
python3 - "$first" "$back" "$reason$kept" <<'PY' || fail "the reloaded page: $back"
import json, re, sys
first, back, said = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
before, one, taken = first["before"], back["atOne"], back["taken"]
assert before["fix"] == [], before["fix"]
for key in ["vault", "preset", "versions", "plan", "timer", "consent", "correct", "summary", "fix"]:
    assert one[key] == before[key], (key, one[key], before[key])
assert 1000 <= one["at_ms"] < 3000, one
assert one["arena"] == "opération native" and one["evaluate"] == "disabled" and one["attempts"] == 0, one
assert one["fold"], "the arena's fold is closed over the running evaluation"
seconds = re.fullmatch(r"Évaluation en cours… ([0-9]+) s", one["line"] or "")
assert seconds and int(seconds[1]) >= 1, one["line"]
assert one["notice"] == said + "toujours en cours (son résultat s'affichera à sa place dès qu'il arrivera).", one["notice"]
assert back["restored"]["restored"] == ["la section ouverte", "l'arrangement de l'arène, ses versions et son chronomètre"], back["restored"]
assert back["scrolled"]["line"] is not None and back["scrolled"]["arena"] == "opération native", back["scrolled"]
for key in ["vault", "preset", "versions", "plan", "correct", "summary", "fix"]:
    assert taken[key] == before[key], (key, taken[key], before[key])
assert taken["status"] == "Tu avais lancé cette évaluation avant la relance de la page, son résultat est repris : Run validé : 51/51 checks", taken
assert taken["notice"] == said + "terminée et reprise.", taken["notice"]
assert taken["arena"] == "1 tentative · construction" and taken["attempts"] == 1 and taken["line"] is None, taken
# the stopwatch and the consent spent by the attempt, as after an answer
assert [taken["timer"], taken["consent"], taken["evaluate"]] == ["00:00:00", False, "disabled"], taken
print("desktop-arena-reload: at %d ms: %s · badge %s · button %s; taken at %d ms: %s" % (
    one["at_ms"], one["line"], one["arena"], one["evaluate"], taken["at_ms"], taken["status"]))
PY

$x11 close "$window"
wait_exit 60
[ "$status" -eq 0 ] || fail "exit status $status after the close, expected 0"
echo "desktop-arena-reload: ok (screenshots $shots/desktop-arena-reload-1s.png, $shots/desktop-arena-reload-running.png, $shots/desktop-arena-reload-taken.png)"
