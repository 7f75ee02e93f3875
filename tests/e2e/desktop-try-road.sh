#!/usr/bin/env bash
# The try-out road in a test build's real WebKitGTK window, against the test
# engine (tests/engine: made models behind the Ollama API) on 127.0.0.1:11434,
# in a private network namespace with a private HOME: the scan, the install
# of the model the page suggests (the engine makes it on its pull), its
# benchmark after the native consent dialog (whose time line is the button's
# limit), the export of the measurement record, then the download of the
# measured proof card; the record's two files land in ~/Downloads and verify
# with scripts/verifier_releve.py, the record names this platform, and the
# card's digest is its canonical body's (as the core writes it, bin/
# canonical_digest), the one the page showed.
#   desktop-try-road.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-try-road.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/support/xvfb.sh" desktop-try-road
source "$here/support/app.sh"
[ -d "$repo/tests/engine/node_modules/node-llama-cpp" ] || fail "the test engine is not installed: run scripts/setup"

# The engine with its tiny model installed; the suggested one is made on its pull.
engine="$tmp/engine"
node --input-type=module -e "
import { ensureLibrary } from '$repo/tests/engine/models.mjs';
ensureLibrary('$engine/library', ['tiny']);
" || fail "the engine's models could not be made"
coproc served {
  exec node "$repo/tests/engine/server.mjs" --port 11434 --host 127.0.0.1 --store "$engine/store" \
    --library "$engine/library" --install moteur-essai:tiny --threads 1
}
read -r -t 120 ready <&"${served[0]}" || true
[ "${ready:-}" = "listening 11434" ] || fail "the test engine did not listen on 127.0.0.1:11434"
export PATH="$repo/tests/engine/bin:/usr/bin:/bin"

home="$tmp/home"
folder="$home/Downloads"
use_home "$home"
mkdir -p "$shots"
cat "$here/support/page-steps.js" "$here/desktop-try-road.js" >"$tmp/road.js"
start_app "$tmp/road.js"
main=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
box=$($x11 wait "Autoriser le benchmark local" 240) || fail "no benchmark consent dialog: $(cat "$tmp/answer.json" 2>/dev/null)"
$x11 settled "$shots/desktop-try-road-consent.png" 10
# The focus starts on the first button, "Lancer le test".
$x11 key "$box" space
press_on_saves "$main" "2 Control_L" "3 Shift_L" &
wait_app 300
# shellcheck disable=SC2154 # served_PID is set by coproc
kill -TERM "$served_PID" 2>/dev/null || true

digest_tool="$(dirname "$app")/canonical_digest"
[ -x "$digest_tool" ] || fail "$digest_tool is missing: build the canonical_digest target"
python3 - "$tmp/answer.json" "$folder" "$repo/scripts/verifier_releve.py" "$digest_tool" <<'PY' || fail "road: $(cat "$tmp/answer.json")"
import hashlib, json, os, re, subprocess, sys
answer, folder, verifier, digest_tool = sys.argv[1:]
shown = json.load(open(answer, encoding="utf-8"))
starter = "qwen3:0.6b"
assert starter in shown["offered"], shown["offered"]
assert shown["installed"] == starter + " installé", shown["installed"]
assert shown["benchmarkLabel"] == "Tester · 45 s", shown["benchmarkLabel"]
bench = shown["benchmark"]
assert re.fullmatch(r"Test réussi - (.+ · )?" + re.escape(starter), bench[0]), bench
# The passes it measured, listed in its details.
assert any(re.search(r"(: | · )(1 mesure|médiane de \d+ mesures)", line) for line in bench if line.startswith("Détails : ")), bench
assert shown["exported"].startswith("Relevé exporté (1 modèle(s), 1 mesure(s)"), shown["exported"]
card_name = "korvanta-proof-card-" + starter.replace(":", "-") + ".json"
landed = sorted(os.listdir(folder))
assert card_name in landed, landed
landed.remove(card_name)
card = json.load(open(os.path.join(folder, card_name), encoding="utf-8"))
body = {key: value for key, value in card.items() if key != "integrity"}
# The canonical text: keys in code-point order at every depth, no white space.
canonical = json.dumps(body, ensure_ascii=False, separators=(",", ":"), sort_keys=True)
digest = hashlib.sha256(canonical.encode("utf-8")).hexdigest()
assert card["integrity"]["digest"] == digest, (card["integrity"], digest)
# The core's canonical digest of the file as it landed.
core = subprocess.run([digest_tool, os.path.join(folder, card_name)], capture_output=True, text=True, check=True).stdout.strip()
assert core == digest, (core, digest)
assert shown["proofDigest"] == digest[:16] + "…" + digest[-8:], shown["proofDigest"]
assert landed[0].endswith(".json") and len(landed) == 2 and landed[1].endswith(".md"), landed
assert landed[0][:-5] == landed[1][:-3], landed
for name in landed:
    run = subprocess.run(["python3", verifier, os.path.join(folder, name)], capture_output=True, text=True)
    assert run.returncode == 0, "%s: %s%s" % (name, run.stdout, run.stderr)
record = json.load(open(os.path.join(folder, landed[0]), encoding="utf-8"))["contenu"]
assert record["app"]["plateforme"] == "linux", record["app"]
assert [e["emplacement"] for e in record["moteur"]["emplacements"]] == ["Linux (natif)"], record["moteur"]
assert [m["reference"] for m in record["modeles"]] == [starter], record["modeles"]
measures = record["modeles"][0]["mesures"]
assert len(measures) == 1 and measures[0]["resultats"]["succes"] is True, measures
assert len(measures[0]["resultats"]["passages_tok_s"]) >= 1, measures[0]["resultats"]
PY
echo "desktop-try-road: ok (screenshot $shots/desktop-try-road-consent.png)"
