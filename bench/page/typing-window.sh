#!/usr/bin/env bash
# What a keystroke costs in the real WebKitGTK window of a test build, on a
# private Xvfb server with an empty home: typing-probe.js types into the
# chat and benchmark fields and its figures are printed (JSON). Run by hand:
#   bench/page/typing-window.sh [APP]   (default build/test/bin/korvanta-vovaz-helmora)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "${1:-$here/../../build/test/bin/korvanta-vovaz-helmora}")
source "$here/../../tests/e2e/support/xvfb.sh" typing-window
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
(
  cd "$tmp"
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
  export XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run"
  export KVH_PAGE_PROBE_SCRIPT="$here/typing-probe.js" KVH_PAGE_PROBE_OUT="$tmp/answer.json"
  exec "$app"
) >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
set +e; wait "$app_pid"; status=$?; set -e
app_pid=""
[ "$status" -eq 0 ] || fail "the probe ended with $status: $(cat "$tmp/answer.json" 2>/dev/null)"
cat "$tmp/answer.json"
