#!/usr/bin/env bash
# A running line behind the native confirmation, in a test build's real
# WebKitGTK window on a private Xvfb server, against the fake Ollama on
# 127.0.0.1:11434 (its answers held until a file exists): the benchmark's
# dialog takes the window's focus as a window manager gives it to a new
# dialog; while it is up, for three seconds, the line under the button does
# not show; once it is answered, the line shows from 0 s and counts; then the
# measure ends and the line goes. No control under it moves meanwhile.
#   desktop-running.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-running.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-running
source "$here/support/app.sh"
use_home "$tmp/home"
export PATH="/usr/bin:/bin"
mkdir -p "$shots"

start_fake_ollama --tags "$here/../fixtures/model_runtime/tags.json" --chat-gate "$tmp/gate"

start_app "$here/desktop-running.js"
main=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
# the person's window holds the focus
$x11 key "$main" Shift_L
box=$($x11 wait "Autoriser le benchmark local" 120) || fail "no benchmark confirmation dialog"
# as a window manager does, the new dialog takes the focus
$x11 key "$box" Shift_L
sleep 3
# The focus starts on the first button, "Lancer le test".
$x11 key "$box" space
sleep 3
$x11 shot "$shots/desktop-running-line.png"
: >"$tmp/gate"
wait_app
stop_fake
python3 - "$tmp/answer.json" <<'PY' || fail "the benchmark's line: $(cat "$tmp/answer.json")"
import json, re, sys
answer = json.load(open(sys.argv[1]))
events, seen = answer["events"], answer["seen"]
assert answer["status"] == "Test réussi", answer
blur = next(at for at, kind in events if kind == "blur")
back = next(at for at, kind in events if kind == "focus" and at > blur)
assert back - blur > 2500, events
texts = [(at, text) for at, text, _ in seen if text]
assert texts, seen
# nothing before the answer, then the line from 0 s, counted
assert texts[0][0] > back, (events, seen)
assert re.fullmatch(r"Benchmark de llama3:latest en cours… 0 s", texts[0][1]), seen
assert any(re.fullmatch(r"Benchmark de llama3:latest en cours… [1-9]\d* s", text) for _, text in texts), seen
assert seen[-1][1] == "", seen
assert answer["controls"] >= 5 and not any(moved for _, _, moved in seen), (answer["controls"], seen)
PY
echo "desktop-running: ok (screenshot $shots/desktop-running-line.png)"
