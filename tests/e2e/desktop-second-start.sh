#!/usr/bin/env bash
# A second start while the first instance is frozen (kill -STOP), on a session
# bus of the test's own: it ends within a few seconds (GLib alone waits 25 s)
# with 1 and one French line that names the first's process and how to end
# it, and makes no data folder; the first, let go, still closes with 0.
#   desktop-second-start.sh APP
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"
if [ -z "${KVH_IN_BUS:-}" ]; then
  KVH_IN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
bus=$DBUS_SESSION_BUS_ADDRESS

app=$(realpath "${1:?usage: desktop-second-start.sh APP}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-second-start
source "$here/support/app.sh"
export DBUS_SESSION_BUS_ADDRESS=$bus
id=example.korvanta.vovazhelmora

use_home "$tmp/first"
(cd "$tmp" && exec "$app") >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
first=$app_pid
kill -STOP "$first"

second="$tmp/second"
use_home "$second/home"
set +e
(cd "$second" && exec timeout 20 "$app") >"$tmp/second.out" 2>"$tmp/second.err"
second_status=$?
set -e
kill -CONT "$first"
[ "$second_status" -ne 124 ] || fail "the second start was still waiting after 20 s: $(cat "$tmp/second.err")"
[ "$second_status" -eq 1 ] || fail "the second start ended with $second_status, expected 1: $(cat "$tmp/second.err")"
said="korvanta-vovaz-helmora : Korvanta Vovaz Helmora est déjà ouvert dans cette session, mais il ne répond pas"
said+=" (processus $first). Fermez sa fenêtre ou terminez-le avec « kill $first » (« kill -9 $first » s'il reste"
said+=" figé), puis relancez l'application."
# Its own line; GTK's accessibility bridge may warn before it, about the frozen first.
line=$(grep -v -e '^$' -e 'dbind-WARNING' "$tmp/second.err" || true)
[ "$line" = "$said" ] || fail "the second start said \"$(cat "$tmp/second.err")\", expected \"$said\""
[ ! -s "$tmp/second.out" ] || fail "the second start wrote on its standard output: $(cat "$tmp/second.out")"
[ ! -e "$second/home/.local/share/$id" ] || fail "the second start made a data folder"

kill -0 "$first" 2>/dev/null || fail "the first application ended with the second start"
$x11 close "$window"
wait_exit 60
[ "$status" -eq 0 ] || fail "the first application ended with $status after its close, expected 0"
echo "desktop-second-start: ok"
