#!/usr/bin/env bash
# The workflow pack exported from the model library card of a test build's
# real WebKitGTK window, twice, with a private HOME whose user-dirs.dirs names
# the Downloads folder: both files land in its Korvanta/ComfyUI-Workflows
# folder under the names the core answered, each byte for byte the pack's
# golden document, their size and SHA-256 those of the receipts; the second
# export leaves the first file as it was, and an older file in the folder is
# left alone. The run is in a private network namespace: nothing is fetched.
#   desktop-workflow-export.sh APP
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-workflow-export.sh APP}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-workflow-export
source "$here/support/app.sh"

home="$tmp/home"
folder="$home/Téléchargements/Korvanta/ComfyUI-Workflows"
use_home "$home"
mkdir -p "$home/.config" "$folder"
# shellcheck disable=SC2016 # the file's own $HOME, expanded by its reader
printf 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n' >"$home/.config/user-dirs.dirs"
printf 'ancien\n' >"$folder/korvanta-starter_sd15_512-1.json"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
run_app "$here/desktop-workflow-export.js"

python3 - "$tmp/answer.json" "$tmp/replies.jsonl" "$folder" "$here/../fixtures/image/workflow-starter_sd15_512.json" <<'PY' || fail "workflow export: $(cat "$tmp/answer.json")"
import hashlib, json, os, sys
answer, replies, folder, golden = sys.argv[1:]
shown = json.load(open(answer, encoding="utf-8"))
done = "Workflow ComfyUI exporté dans Téléchargements/Korvanta"
assert shown["statuses"] == [done, done], shown
receipts = [m["ok"] for m in map(json.loads, open(replies, encoding="utf-8"))
            if isinstance(m.get("ok"), dict) and m["ok"].get("schema_version") == "korvanta.comfyui_workflow_export.v1"]
assert len(receipts) == 2, "export answers: %d" % len(receipts)
names = [r["filename"] for r in receipts]
assert names[0] != names[1], names
assert sorted(os.listdir(folder)) == sorted(names + ["korvanta-starter_sd15_512-1.json"]), os.listdir(folder)
assert open(os.path.join(folder, "korvanta-starter_sd15_512-1.json"), "rb").read() == b"ancien\n", "the older file changed"
expected = open(golden, "rb").read()
for receipt in receipts:
    data = open(os.path.join(folder, receipt["filename"]), "rb").read()
    assert data == expected, "%s differs from the golden pack (%d bytes, expected %d)" % (receipt["filename"], len(data), len(expected))
    assert receipt["bytes_written"] == len(data), receipt
    assert receipt["content_sha256"] == hashlib.sha256(data).hexdigest(), receipt
    assert receipt["destination"] == "downloads/Korvanta/ComfyUI-Workflows" and receipt["absolute_path_exposed"] is False, receipt
assert names[1] in shown["receipt"], shown["receipt"]
PY
echo "desktop-workflow-export: ok"
