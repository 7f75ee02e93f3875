# shellcheck shell=bash
# Sourced by the desktop-window tests: a private Xvfb server, a temporary
# folder removed at exit (with the application and the server), and fail().
#   source support/xvfb.sh NAME   (NAME prefixes fail's message)
# Sets tmp, xvfb_pid, app_pid (the caller fills it), x11, title; exports
# DISPLAY, unsets DBUS_SESSION_BUS_ADDRESS and turns ASAN's leak check off
# (WebKitGTK's own libraries keep allocations until exit).
kvh_test_name=$1
# shellcheck disable=SC2034 # read by the tests
x11="python3 $(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/x11_window.py"
# shellcheck disable=SC2034 # read by the tests
title="Korvanta Vovaz Helmora"

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "$kvh_test_name: $*" >&2
  [ -s "$tmp/app.err" ] && sed 's/^/  app: /' "$tmp/app.err" | tail -n 40 >&2
  exit 1
}

# Xvfb picks a free display and writes its number to fd 3; its screen is
# KVH_XVFB_SCREEN (WIDTHxHEIGHTxDEPTH) when set. Servers started at the same
# moment by parallel tests can fail to compile their keymap: such a start is
# tried again, three times at most.
start_xvfb() {
  rm -f "$tmp/display"
  Xvfb -displayfd 3 -screen 0 "${KVH_XVFB_SCREEN:-1600x1000x24}" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 600); do
    [ -s "$tmp/display" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  return 1
}
for attempt in 1 2 3; do
  start_xvfb && break
  [ "$attempt" -lt 3 ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.err")"
  sleep "$attempt"
done
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY
# The window claims the application's identifier on a session bus: none of
# the person running the tests is reached, so each test's window starts on
# its own (desktop-installed.sh brings a bus of its own).
unset DBUS_SESSION_BUS_ADDRESS
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
