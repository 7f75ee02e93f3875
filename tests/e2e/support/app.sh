# shellcheck shell=bash
# shellcheck disable=SC2154 # tmp and x11 are set by support/xvfb.sh, app by the test
# Sourced after support/xvfb.sh by the desktop-window tests that run the
# application with a page probe (the test build's KVH_PAGE_PROBE_SCRIPT).
#   use_home DIR     DIR becomes the private HOME of the next launches, with
#                    its XDG data, cache and config folders, and a private
#                    XDG_RUNTIME_DIR under $tmp
#   start_app PROBE  starts $app from $tmp with the probe script PROBE (a path);
#                    its answer goes to $tmp/answer.json, its output to
#                    $tmp/app.out and $tmp/app.err; sets app_pid
#   wait_exit [SECS] waits up to SECS seconds (120 by default) for the
#                    application to end; sets status to its exit status
#   wait_app [SECS]  wait_exit, then fails unless the probe ended it with 0
#   run_app PROBE    start_app, then wait_app
#   release_app WINDOW KEY
#                    for a probe held until KEY is pressed (heldUntilKey):
#                    presses KEY in WINDOW again and again (a press may be
#                    lost) until the application ends, then wait_app
#   screen_places WINDOW NAME
#                    for a probe that names its elements' places on the screen
#                    (nameScreenPlaces in page-steps.js): waits for it to ask,
#                    moves the pointer over WINDOW until it answers and prints
#                    the places, "x y x y ..."
#   kill_web_process ends the web process of the page as a crash ends it
#   start_fake_ollama ARGS...
#                    starts the fake Ollama on 127.0.0.1:11434 with ARGS and
#                    waits until it listens; stop_fake ends it
#   press_on_saves WINDOW "COUNT KEY"...
#                    for a probe that waits for its files to land: once
#                    $tmp/app.err says COUNT files were saved, presses KEY in
#                    WINDOW again and again (a press may be lost) until the
#                    next COUNT is reached or the application ends
# KVH_PAGE_PROBE_REPLIES and the like are exported by the caller.
use_home() {
  mkdir -p "$1" "$tmp/run"
  chmod 700 "$tmp/run"
  export XDG_RUNTIME_DIR="$tmp/run" HOME="$1" XDG_DATA_HOME="$1/.local/share"
  export XDG_CACHE_HOME="$1/.cache" XDG_CONFIG_HOME="$1/.config"
}

start_fake_ollama() {
  coproc fake { exec "$(dirname "$app")/fake_ollama" --port 11434 "$@"; }
  local ready=""
  read -r -t 60 ready <&"${fake[0]}" || true
  [ "$ready" = "listening 11434" ] || fail "the fake Ollama did not listen on 127.0.0.1:11434"
}

stop_fake() { kill -TERM "$fake_PID" 2>/dev/null || true; }

start_app() {
  rm -f "$tmp/answer.json"
  (cd "$tmp" && KVH_PAGE_PROBE_SCRIPT="$1" KVH_PAGE_PROBE_OUT="$tmp/answer.json" exec "$app") \
    >"$tmp/app.out" 2>"$tmp/app.err" &
  app_pid=$!
}

wait_exit() {
  local seconds=${1:-120}
  status=""
  for _ in $(seq "$((seconds * 10))"); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      set +e; wait "$app_pid"; status=$?; set -e
      break
    fi
    sleep 0.1
  done
  [ -n "$status" ] || fail "the application did not end within $seconds s"
  app_pid=""
}

# shellcheck disable=SC2120 # SECS is optional
wait_app() {
  wait_exit "$@"
  [ "$status" -eq 0 ] || fail "the page probe ended with $status: $(cat "$tmp/answer.json" 2>/dev/null)"
}

run_app() {
  start_app "$1"
  wait_app
}

release_app() {
  while kill -0 "$app_pid" 2>/dev/null; do
    $x11 key "$1" "$2" 2>/dev/null || true
    sleep 0.2
  done
  wait_app
}

screen_places() {
  local window=$1 name=$2 x y w h found="" step
  for _ in $(seq 900); do grep -q "${name}_wanted" "$tmp/replies.jsonl" 2>/dev/null && break; sleep 0.1; done
  grep -q "${name}_wanted" "$tmp/replies.jsonl" 2>/dev/null || fail "the probe did not ask for its places: $(cat "$tmp/answer.json" 2>/dev/null)"
  read -r x y w h <<<"$($x11 geometry "$window")"
  for step in $(seq 100); do
    $x11 move "$((x + w / 2 + step % 2))" "$((y + h / 2))"
    found=$(grep -o "${name}_[0-9][0-9_]*" "$tmp/replies.jsonl" 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || fail "the probe did not name its places"
  tr '_' ' ' <<<"${found#"${name}"_}"
}

press_on_saves() {
  local window=$1 key="" count
  shift
  while kill -0 "$app_pid" 2>/dev/null; do
    count=$(grep -c '^download saved: ' "$tmp/app.err" || true)
    if [ $# -gt 0 ] && [ "$count" -ge "${1%% *}" ]; then
      key=${1#* }
      shift
      continue
    fi
    if [ -n "$key" ]; then $x11 key "$window" "$key" || true; fi
    sleep 0.2
  done
}

# The probe's answers, read from "$tmp/answer.json" (KVH_PAGE_PROBE_EACH_LOAD).
# answer N: waits for the probe's Nth answer (its failures, when a load is
# cut short, are not counted) and prints it.
answer() {
  local line
  for _ in $(seq 1200); do
    line=$(grep -v '"probe_error"' "$tmp/answer.json" 2>/dev/null | sed -n "${1}p" || true)
    [ -n "$line" ] && { printf '%s\n' "$line"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended before the probe's answer $1"
    sleep 0.1
  done
  fail "no answer $1 of the probe: $(cat "$tmp/answer.json" 2>/dev/null)"
}

# check ANSWER PYTHON_CONDITION: the answer, read as `a`, meets the condition.
check() {
  python3 -c 'import json, sys; a = json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2" ||
    fail "unexpected answer of the probe: $1 (expected $2)"
}

# The web process: the one WebKitWebProcess among the application's descendants.
web_process() {
  local pids
  pids=$(ps -e -o pid=,ppid=,comm= | awk -v root="$app_pid" '
    { pid[NR] = $1; parent[NR] = $2; name[NR] = $3 }
    END {
      tree[root] = 1
      for (grew = 1; grew;) { grew = 0; for (i = 1; i <= NR; i++) if (tree[parent[i]] && !tree[pid[i]]) { tree[pid[i]] = 1; grew = 1 } }
      for (i = 1; i <= NR; i++) if (tree[pid[i]] && name[i] ~ /^WebKitWebProces/) print pid[i]
    }')
  [ "$(wc -w <<<"$pids")" -eq 1 ] || fail "not one web process under the application: \"$pids\""
  printf '%s\n' "$pids"
}

kill_web_process() {
  local pid
  pid=$(web_process) || exit 1
  kill -KILL "$pid"
}
