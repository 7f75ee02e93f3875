#!/usr/bin/env bash
# A second start while the first instance is frozen (kill -STOP), on a session
# bus of the test's own: within a few seconds (GLib alone waits 25 s) it
# writes one French line that names the first's process and how to end it,
# and shows the same sentence in a dialog with the application's icon, for a
# person who started it from the menu; once the dialog is closed it ends with
# 1, and it makes no data folder. The first, let go, still closes with 0.
#   desktop-second-start.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"
source "$(dirname "$0")/support/session-bus.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-second-start.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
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
(cd "$second" && exec timeout 60 "$app") >"$tmp/second.out" 2>"$tmp/second.err" &
second_pid=$!
asked="Korvanta Vovaz Helmora ne répond pas"
box=$($x11 wait "$asked" 20) || fail "no dialog titled \"$asked\" within 20 s: $(cat "$tmp/second.err")"
said="Korvanta Vovaz Helmora est déjà ouvert dans cette session, mais il ne répond pas (processus $first)."
said+=" Fermez sa fenêtre ou terminez-le avec « kill $first » (« kill -9 $first » s'il reste figé), puis relancez"
said+=" l'application."
# Its one line, already there for a terminal while the dialog is up; nothing
# from GTK or its accessibility bridge with it.
line=$(cat "$tmp/second.err")
[ "$line" = "korvanta-vovaz-helmora : $said" ] ||
  fail "the second start said \"$(cat "$tmp/second.err")\", expected \"korvanta-vovaz-helmora : $said\""
icons=$($x11 icons "$box")
{ [ -n "$icons" ] && [ "$icons" = "$($x11 icons "$window")" ]; } ||
  fail "the dialog's icons are \"$icons\", the window's \"$($x11 icons "$window")\""
# What the dialog shows, read as a screen reader reads it (AT-SPI, Debian's
# python3-gi and gir1.2-atspi-2.0): the sentence and one button, "Fermer".
# The frozen first never answers, so it is not asked.
shown=$(/usr/bin/python3 - "$first" "$said" <<'PY' 2>&1
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

first, said = int(sys.argv[1]), sys.argv[2]
Atspi.set_timeout(2000, 2000)


def parts(node):
    found = [(node.get_role(), node.get_name())]
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            found += parts(child)
    return found


seen = []
for _ in range(50):
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    seen = [part for app in apps if app is not None and app.get_process_id() != first for part in parts(app)]
    if any(role == Atspi.Role.ALERT for role, _ in seen):
        break
    time.sleep(0.2)
# Its guillemets are held to their words with no-break spaces.
labels = [name.replace("\u00a0", " ") for role, name in seen if role == Atspi.Role.LABEL and name]
buttons = [name for role, name in seen if role == Atspi.Role.PUSH_BUTTON]
if said not in labels or buttons != ["Fermer"]:
    sys.exit("labels %r, buttons %r" % (labels, buttons))
PY
) || fail "the dialog does not show the sentence and its button: $shown"
mkdir -p "$shots"
$x11 settled "$shots/second-start-dialog.png" 5
kill -0 "$second_pid" 2>/dev/null || fail "the second start ended before its dialog was closed"
# The focus starts on its one button, "Fermer".
$x11 key "$box" Return
second_status=""
for _ in $(seq 300); do
  if ! kill -0 "$second_pid" 2>/dev/null; then
    set +e; wait "$second_pid"; second_status=$?; set -e
    break
  fi
  sleep 0.1
done
kill -CONT "$first"
[ -n "$second_status" ] || fail "the second start did not end within 30 s of its dialog's close"
[ "$second_status" -ne 124 ] || fail "the second start was still there after 60 s: $(cat "$tmp/second.err")"
[ "$second_status" -eq 1 ] || fail "the second start ended with $second_status, expected 1: $(cat "$tmp/second.err")"
[ ! -s "$tmp/second.out" ] || fail "the second start wrote on its standard output: $(cat "$tmp/second.out")"
[ ! -e "$second/home/.local/share/$id" ] || fail "the second start made a data folder"

kill -0 "$first" 2>/dev/null || fail "the first application ended with the second start"
$x11 close "$window"
wait_exit 60
[ "$status" -eq 0 ] || fail "the first application ended with $status after its close, expected 0"
echo "desktop-second-start: ok"
