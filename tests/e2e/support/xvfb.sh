# Sourced by the desktop-window tests: a private Xvfb server, a temporary
# folder removed at exit (with the application and the server), and fail().
#   source support/xvfb.sh NAME   (NAME prefixes fail's message)
# Sets tmp, xvfb_pid, app_pid (the caller fills it), x11, title; exports
# DISPLAY and turns ASAN's leak check off (WebKitGTK's own libraries keep
# allocations until exit).
kvh_test_name=$1
x11="python3 $(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/x11_window.py"
title="Korvanta Vovaz Helmora"

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "$kvh_test_name: $*" >&2
  [ -s "$tmp/app.err" ] && sed 's/^/  app: /' "$tmp/app.err" | tail -n 40 >&2
  exit 1
}

# Xvfb picks a free display and writes its number to fd 3; its screen is
# KVH_XVFB_SCREEN (WIDTHxHEIGHTxDEPTH) when set.
Xvfb -displayfd 3 -screen 0 "${KVH_XVFB_SCREEN:-1600x1000x24}" -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 600); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
[ -s "$tmp/display" ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.err")"
export DISPLAY=":$(head -n1 "$tmp/display")"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
