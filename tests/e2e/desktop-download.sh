#!/usr/bin/env bash
# Files the page saves in the real WebKitGTK window land in the Downloads
# folder of a private HOME: the XDG download folder when user-dirs.dirs
# names one, else ~/Downloads; several saved at once all land; a taken name
# gets a suffix, never an overwrite; a name never leaves the folder. Then
# "Exporter le relevé" against a fake Ollama on 127.0.0.1:11434 (the run is
# in a private network namespace): both files of the record land, byte for
# byte what the core answered the page.
#   desktop-download.sh APP
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-download.sh APP}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-download
source "$here/support/app.sh"
name="releve-mesure-20261216-011500.json"

# The saving probe, after the shared page steps (its waits for files to land).
cat "$here/support/page-steps.js" "$here/desktop-download.js" >"$tmp/download.js"

# One launch with HOME=$1 and the probe $2 (the saving probe by default),
# answered with the keys it waits for as its files land (press_on_saves:
# "COUNT KEY"... after the probe); waits for the probe to end the process.
launch() {
  local probe="${2:+$here/$2}" window
  probe=${probe:-$tmp/download.js}
  use_home "$1"
  shift
  [ $# -eq 0 ] || shift
  [ $# -gt 0 ] || set -- "3 Shift_L" "4 Control_L"
  start_app "$probe"
  window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
  press_on_saves "$window" "$@"
  wait_app
}

# The XDG download folder, holding a file of the first name already.
home="$tmp/xdg"
mkdir -p "$home/.config" "$home/Téléchargements"
# shellcheck disable=SC2016 # the file's own $HOME, expanded by its reader
printf 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n' >"$home/.config/user-dirs.dirs"
printf 'ancien\n' >"$home/Téléchargements/$name"
launch "$home"
dl="$home/Téléchargements"
[ "$(cat "$dl/$name")" = "ancien" ] || fail "the existing $name was overwritten"
[ "$(cat "$dl/releve-mesure-20261216-011500 (1).json")" = '{
  "temperature": 0.0
}' ] || fail "first download missing or changed: $(ls -A "$dl")"
[ "$(cat "$dl/releve-mesure-20261216-011500 (2).json")" = "deuxième" ] || fail "second download: $(ls -A "$dl")"
[ "$(cat "$dl/évasion.md")" = "# Note" ] || fail "the climbing name did not land in the folder: $(ls -A "$dl")"
{ [ ! -e "$home/évasion.md" ] && [ ! -e "$tmp/évasion.md" ]; } || fail "a download left the Downloads folder"
[ "$(cat "$dl/hors-document.md")" = "# Hors document" ] || fail "the link outside the document: $(ls -A "$dl")"
[ "$(find "$dl" -mindepth 1 -maxdepth 1 -printf . | wc -c)" -eq 5 ] || fail "unexpected files: $(ls -A "$dl")"

# No user-dirs.dirs: ~/Downloads, created when missing.
home="$tmp/plain"
mkdir -p "$home"
launch "$home"
[ "$(cat "$home/Downloads/$name")" = '{
  "temperature": 0.0
}' ] || fail "no $name in ~/Downloads: $(ls -A "$home" "$home/Downloads" 2>&1)"
[ -e "$home/Downloads/releve-mesure-20261216-011500 (1).json" ] || fail "second download: $(ls -A "$home/Downloads")"
for file in évasion.md hors-document.md; do
  grep -q "^download saved: $home/Downloads/$file$" "$tmp/app.err" || fail "where $file landed is not said"
done

# The measurement record: the .json and the .md of one export.
digest=$(printf 'ab%.0s' $(seq 32))
printf '{"models":[{"name":"qwen3:8b","digest":"sha256:%s","size":5225388164}]}' "$digest" >"$tmp/tags.json"
start_fake_ollama --tags "$tmp/tags.json"
home="$tmp/record"
mkdir -p "$home"
export KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
launch "$home" desktop-export.js "2 Control_L"
unset KVH_PAGE_PROBE_REPLIES
stop_fake
python3 - "$tmp/replies.jsonl" "$home/Downloads" "$tmp/answer.json" <<'PY' || fail "record export: $(cat "$tmp/answer.json")"
import json, os, sys
replies, folder, answer = sys.argv[1], sys.argv[2], sys.argv[3]
records = [m["ok"] for m in map(json.loads, open(replies, encoding="utf-8"))
           if isinstance(m.get("ok"), dict) and "filename_base" in m["ok"]]
assert len(records) == 1, "export answers: %d" % len(records)
record = records[0]
base = record["filename_base"]
landed = sorted(os.listdir(folder))
assert landed == [base + ".json", base + ".md"], landed
for name, text in ((base + ".json", record["json_text"]), (base + ".md", record["markdown"])):
    data = open(os.path.join(folder, name), "rb").read()
    assert data == text.encode("utf-8"), "%s differs from the core's answer (%d bytes, expected %d)" % (
        name, len(data), len(text.encode("utf-8")))
# The page says where both files went.
shown = json.load(open(answer, encoding="utf-8")).get("files")
assert shown == "Relevé enregistré dans Téléchargements : %s.json, %s.md" % (base, base), shown
PY
echo "desktop-download: ok"
