#!/usr/bin/env bash
# The native confirmation for real: the runtime install asked from the page
# of a test build's WebKitGTK window, on a private Xvfb server without Ollama.
# The first dialog is refused (Escape), the second confirmed; only then is
# the package manager (a stand-in that logs) started. A second launch tries
# the main window's close box under the dialog. A third launch, with the fake
# Ollama on 127.0.0.1:11434, asks the benchmark's confirmation from an
# asynchronous command: refused, then confirmed. The whole run is in a
# private network namespace, where nothing else answers on 11434. A fourth
# launch answers the page's own confirm, prompt and alert, French dialogs
# with the window's title: Escape answers no.
#   desktop-dialog.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-dialog.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-dialog
source "$here/support/app.sh"
dialog="Installer Ollama"

# No Ollama on PATH; winget is the logging stand-in.
mkdir -p "$tmp/bin" "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
ln -s "$here/../doubles/bin/winget" "$tmp/bin/winget"
export PATH="$tmp/bin:/usr/bin:/bin" KVH_FAKE_LOG="$tmp/winget.log"
unset LOCALAPPDATA ProgramFiles
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run"

# Starts the application with the probe $1 (desktop-dialog.js by default).
start() {
  local probe="$here/${1:-desktop-dialog.js}"
  (cd "$tmp" && KVH_PAGE_PROBE_SCRIPT="$probe" KVH_PAGE_PROBE_OUT="$tmp/answers.json" exec "$app") \
    >"$tmp/app.out" 2>"$tmp/app.err" &
  app_pid=$!
  $x11 wait "$title" 120 >/dev/null || fail "no window titled \"$title\" within 120 s"
}

start
box=$($x11 wait "$dialog" 120) || fail "no confirmation dialog within 120 s"
[ ! -e "$tmp/winget.log" ] || fail "winget started before the person answered"
$x11 key "$box" Escape
box=$($x11 wait "$dialog" 120 "$box") || fail "no second confirmation dialog"
# The focus starts on the first button, "Installer".
$x11 key "$box" space
wait_exit
[ "$status" -eq 0 ] || fail "the page probe ended with $status: $(cat "$tmp/answers.json" 2>/dev/null)"
python3 - "$tmp/answers.json" <<'PY' || fail "answers $(cat "$tmp/answers.json")"
import json, sys
refused, confirmed, *benchmarks = json.load(open(sys.argv[1]))
not_installed = "Le modèle n'est pas confirmé dans le runtime Ollama demandé. Aucun téléchargement automatique n'a été lancé."
assert benchmarks == [{"thrown": not_installed}] * 2, benchmarks
assert refused["success"] is False and refused["error"] == "ollama_runtime_install_cancelled_by_user", refused
assert confirmed["success"] is True and confirmed["output_preview"] == "Installeur Ollama lancé.", confirmed
PY
for _ in $(seq 1200); do [ -s "$tmp/winget.log" ] && break; sleep 0.1; done
grep -qx "winget install --id Ollama.Ollama -e --accept-package-agreements --accept-source-agreements" \
  "$tmp/winget.log" || fail "winget not started as expected: $(cat "$tmp/winget.log" 2>/dev/null)"

# The close box of the main window while the dialog is up: the modal
# dialog holds it back (GTK ignores it), the window and the dialog stay, and
# the person's answer still decides.
rm -f "$tmp/answers.json" "$tmp/winget.log"
start
main=$($x11 wait "$title" 120)
box=$($x11 wait "$dialog" 120) || fail "no confirmation dialog on the second launch"
$x11 close "$main"
sleep 1
$x11 wait "$title" 2 >/dev/null || fail "the main window went while the dialog was up"
$x11 key "$box" Escape
box=$($x11 wait "$dialog" 120 "$box") || fail "no second confirmation dialog on the second launch"
$x11 key "$box" Escape
wait_exit
[ "$status" -eq 0 ] || fail "the second launch ended with $status: $(cat "$tmp/answers.json" 2>/dev/null)"
python3 - "$tmp/answers.json" <<'PY' || fail "answers $(cat "$tmp/answers.json")"
import json, sys
for answer in json.load(open(sys.argv[1]))[:2]:
    assert answer["success"] is False and answer["error"] == "ollama_runtime_install_cancelled_by_user", answer
PY
[ ! -e "$tmp/winget.log" ] || fail "winget started after two refusals"

# The benchmark against the fake Ollama: its dialog comes from the blocking
# pool while the command's task waits.
rm -f "$tmp/answers.json"
start_fake_ollama --tags "$here/../fixtures/model_runtime/tags.json"
start
dialog="Autoriser le benchmark local"
box=$($x11 wait "$dialog" 120) || fail "no benchmark confirmation dialog"
$x11 key "$box" Escape
box=$($x11 wait "$dialog" 120 "$box") || fail "no second benchmark confirmation dialog"
# The focus starts on the first button, "Lancer le test".
$x11 key "$box" space
wait_exit
stop_fake
[ "$status" -eq 0 ] || fail "the third launch ended with $status: $(cat "$tmp/answers.json" 2>/dev/null)"
python3 - "$tmp/answers.json" <<'PY' || fail "answers $(cat "$tmp/answers.json")"
import json, sys
present, _, refused, confirmed = json.load(open(sys.argv[1]))
assert present["success"] is True and present["output_preview"] == "Ollama déjà installé.", present
assert refused == {"thrown": "benchmark_cancelled_by_user: benchmark annulé dans la boîte de dialogue système"}, refused
# The run went to Ollama: a measured result.
assert confirmed.get("model") == "llama3" and confirmed.get("measurement_source") == "ollama_api", confirmed
PY

# The page's own dialogs: titled as the window, over it; the focus starts on
# "Continuer" (on the field for a prompt).
rm -f "$tmp/answers.json"
mkdir -p "$shots"
start desktop-page-dialog.js
main=$($x11 wait "$title" 120)
box=$($x11 wait "$title" 120 "$main") || fail "no page confirmation dialog"
$x11 settled "$shots/desktop-confirm.png" 10
$x11 key "$box" Escape
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no second page confirmation dialog"
$x11 key "$box" space
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no page prompt"
$x11 settled "$shots/desktop-prompt.png" 10
$x11 key "$box" Return
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no second page prompt"
$x11 key "$box" Escape
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no page alert"
$x11 key "$box" Escape
wait_exit
[ "$status" -eq 0 ] || fail "the fourth launch ended with $status: $(cat "$tmp/answers.json" 2>/dev/null)"
python3 - "$tmp/answers.json" <<'PY' || fail "page dialog answers $(cat "$tmp/answers.json")"
import json, sys
assert json.load(open(sys.argv[1])) == [False, True, "qwen3:8b", None, None]
PY
echo "desktop-dialog: ok (screenshots $shots/desktop-confirm.png, $shots/desktop-prompt.png)"
