#!/usr/bin/env bash
# Every other file the page saves, saved from a test build's real WebKitGTK
# window with a private HOME, against a fake Ollama on 127.0.0.1:11434 (the
# run is in a private network namespace): the decision-quality report after
# a bench of two games (its system dialog answered "Lancer" here), the GPU
# diagnostic receipt, the digital twin's JSON and Markdown, the RecallSmith
# note, then the recipe evidence. Each lands in ~/Downloads under the name the
# page gave, byte for byte the blob the page built (and what the panel shows
# or the core answered); a file already there of that name stays as it was,
# the new one gets a suffix. The recipe evidence is written by the core in
# the application's folder, byte for byte the text the page sent. Then, in a
# second launch linked to the account (the maker's service stand-in), the
# field test JSON once its seven proofs are there.
#   desktop-saves.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-saves.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-saves
source "$here/support/app.sh"

# A model that is installed and loaded, half in VRAM; the bench's moves:
# the warm-up, then the same move on (the local dialogue's answer later).
digest=$(printf 'cd%.0s' $(seq 32))
printf '{"models":[{"name":"qwen3:8b","digest":"sha256:%s","size":5225388164}]}' "$digest" >"$tmp/tags.json"
printf '{"models":[{"name":"qwen3:8b","model":"qwen3:8b","size":8000,"size_vram":7000}]}' >"$tmp/ps.json"
printf '{"capabilities":["completion"],"details":{"format":"gguf","quantization_level":"Q4_K_M","parameter_size":"8.2B","family":"qwen3"}}' \
  >"$tmp/show.json"
printf '[{},{"model":"qwen3:8b","message":{"role":"assistant","content":"{\\"action\\":\\"up\\",\\"confidence\\":0.8}"},"done":true}]' \
  >"$tmp/chat.json"
coproc fake {
  exec "$(dirname "$app")/fake_ollama" --port 11434 --tags "$tmp/tags.json" --ps "$tmp/ps.json" --show "$tmp/show.json" \
    --chat-script "$tmp/chat.json"
}
read -r -t 60 ready <&"${fake[0]}" || true
[ "${ready:-}" = "listening 11434" ] || fail "the fake Ollama did not listen on 127.0.0.1:11434"

home="$tmp/home"
folder="$home/Downloads"
use_home "$home"
mkdir -p "$folder" "$shots"
printf 'ancien\n' >"$folder/korvanta-diagnostic-gpu.json"
printf 'ancien\n' >"$folder/MEMORY.md"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
cat "$here/support/page-steps.js" "$here/desktop-saves.js" >"$tmp/saves.js"
start_app "$tmp/saves.js"
main=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
box=$($x11 wait "Autoriser le banc Qualité de décision" 120) || fail "no confirmation dialog for the bench"
$x11 settled "$shots/desktop-saves-bench-consent.png" 10
# The focus starts on the first button, the one that runs the bench.
$x11 key "$box" space
# The probe goes on as each of its five files lands.
press_on_saves "$main" "1 Shift_L" "2 Control_L" "3 Shift_L" "4 Control_L" "5 Shift_L" &
presser=$!
# The window once the note has landed.
for _ in $(seq 1800); do [ -e "$folder/MEMORY (1).md" ] && break; sleep 0.1; done
$x11 shot "$shots/desktop-saves-memory.png"
wait_app 240
wait "$presser"

python3 - "$tmp/answer.json" "$tmp/replies.jsonl" "$folder" "$XDG_DATA_HOME/example.korvanta.vovazhelmora" <<'PY' || fail "saves: $(head -c 2000 "$tmp/answer.json")"
import json, os, re, sys
answer, replies, folder, data = sys.argv[1:]
shown = json.load(open(answer, encoding="utf-8"))
saves = shown["saves"]
key = re.sub(r"[^A-Za-z0-9_-]", "-", shown["machine_key"])
ok = [m["ok"] for m in map(json.loads, open(replies, encoding="utf-8")) if "ok" in m]
reports = [r for r in ok if isinstance(r, str) and r.startswith('{"schema":"korvanta.decision_quality.report.v1"')]
assert len(reports) == 1, "bench answers: %d" % len(reports)

def landed(name):
    return open(os.path.join(folder, name), "rb").read()

expected = {
    "korvanta-qualite-decision.json": "decision_quality",
    "korvanta-diagnostic-gpu (1).json": "gpu_diagnostic",
    "korvanta-upgrade-digital-twin-%s.json" % key: "twin_json",
    "korvanta-upgrade-digital-twin-%s.md" % key: "twin_markdown",
    "MEMORY (1).md": "memory",
}
assert sorted(os.listdir(folder)) == sorted(list(expected) + ["korvanta-diagnostic-gpu.json", "MEMORY.md"]), os.listdir(folder)
for name in ("korvanta-diagnostic-gpu.json", "MEMORY.md"):
    assert landed(name) == b"ancien\n", "%s was overwritten" % name
for name, save in expected.items():
    blobs = saves[save]["blobs"]
    assert len(blobs) == 1, "%s: %d blobs" % (save, len(blobs))
    data_ = landed(name)
    want = blobs[0].encode("utf-8")
    assert data_ == want, "%s differs from the page's blob (%d bytes, expected %d)" % (name, len(data_), len(want))
# What the page holds or shows for each, the same text.
assert saves["decision_quality"]["blobs"][0] == reports[0], "the report is not the core's answer"
assert saves["decision_quality"]["shown"] == "Rapport enregistré dans Téléchargements : korvanta-qualite-decision.json", saves["decision_quality"]
assert saves["gpu_diagnostic"]["blobs"][0] == saves["gpu_diagnostic"]["shown"], "the receipt is not the panel's"
assert json.loads(saves["gpu_diagnostic"]["shown"])["status"] == "hybrid", saves["gpu_diagnostic"]["shown"]
assert saves["twin_json"]["status"] == "Digital Twin JSON téléchargé", saves["twin_json"]["status"]
assert saves["twin_markdown"]["status"] == "Digital Twin Markdown téléchargé", saves["twin_markdown"]["status"]
assert saves["memory"]["blobs"][0] == saves["memory"]["shown"] and saves["memory"]["shown"].strip(), "the note is not the box's"
assert saves["memory"]["status"] == "Note RecallSmith téléchargée", saves["memory"]["status"]
# The recipe: no download; the last text the page sent is the file, where the status line says.
recipe = saves["recipe"]
assert recipe["blobs"] == [] and recipe["sent"], recipe
path = os.path.join(data, "RECETTE-RESULTAT.json")
assert path in recipe["status"], (path, recipe["status"])
assert open(path, "rb").read() == recipe["sent"][-1].encode("utf-8"), "the recipe file is not the page's text"
PY

# The field test JSON, from a second launch with a HOME of its own, linked
# to the account: the maker's service stand-in over HTTPS under its own name
# on port 443; inside this namespace only, that name is the loopback and the
# stand-in's authority the one trusted root.
home="$tmp/field"
data="$home/.local/share/example.korvanta.vovazhelmora"
use_home "$home"
mkdir -p "$tmp/tls" "$data"
chmod 700 "$data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"
printf '{\n  "desktop_token": "kvh-desk-test-0002",\n  "account_url": "https://korvanta.example/compte",\n  "account_email": "camille@example.org",\n  "saved_at_ms": 1765843000000\n}' \
  >"$data/desktop-auth.json"
chmod 600 "$data/desktop-auth.json"
# It serves until the end of its standard input: a pipe this shell holds
# open on fd 7 until it exits.
exec 7> >(exec "$(dirname "$app")/fake_maker_service" --tls-dir "$tmp/tls" --port 443 \
  --reply /api/desktop/sync '{"ok":true,"machine":{"id":4242,"name":"Atelier"}}' \
  --reply /api/account/machines/4242/share '{"ok":true,"share_url":"/r/fiche-4242"}' >"$tmp/maker.out")
maker_pid=$!
trap 'kill -TERM "$maker_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 600); do grep -qx "listening 443" "$tmp/maker.out" 2>/dev/null && break; sleep 0.1; done
grep -qx "listening 443" "$tmp/maker.out" || fail "the maker's service stand-in did not listen on 443"
printf '127.0.0.1 korvanta.example\n' >"$tmp/hosts"
mount --bind "$tmp/hosts" /etc/hosts || fail "cannot put a hosts file of its own in this namespace"
mount --bind "$tmp/tls/ca.pem" /etc/ssl/certs/ca-certificates.crt ||
  fail "cannot put the stand-in's authority in place of /etc/ssl/certs/ca-certificates.crt"
{
  printf 'const fixture = '
  cat "$here/../fixtures/measurements/memory-benchmark-history.json"
  printf ';\n'
  cat "$here/support/page-steps.js" "$here/desktop-saves-field.js"
} >"$tmp/field-test.js"
start_app "$tmp/field-test.js"
main=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
press_on_saves "$main" "1 Shift_L"
wait_app
# shellcheck disable=SC2154 # fake_PID is set by coproc
kill -TERM "$fake_PID" "$maker_pid" 2>/dev/null || true
python3 - "$tmp/answer.json" "$home/Downloads" <<'PY' || fail "field test: $(head -c 2000 "$tmp/answer.json")"
import json, os, sys
answer, folder = sys.argv[1:]
shown = json.load(open(answer, encoding="utf-8"))
assert shown["status"] == "Fiche terrain téléchargée", shown["status"]
assert shown["profile"] == "cpu_only" and shown["share"] == "https://korvanta.example/r/fiche-4242", shown
name = "korvanta-field-test-cpu_only.json"
assert os.listdir(folder) == [name], os.listdir(folder)
assert len(shown["blobs"]) == 1, len(shown["blobs"])
data = open(os.path.join(folder, name), "rb").read()
assert data == shown["blobs"][0].encode("utf-8"), "%s differs from the page's blob" % name
assert json.loads(data)["machines"][0]["profile"] == "cpu_only"
PY
echo "desktop-saves: ok (screenshots $shots/desktop-saves-bench-consent.png, $shots/desktop-saves-memory.png)"
