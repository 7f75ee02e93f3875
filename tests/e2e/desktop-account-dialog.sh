#!/usr/bin/env bash
# The account panel's confirmation in a test build's real WebKitGTK window:
# with a stored desktop authorisation and no network (a private network
# namespace), "Déconnecter" is refused by the unreachable service, the token
# stays and "Oublier sur ce PC" asks the page's confirm(): a French dialog
# titled as the window, over it, with its French buttons (screenshot). Escape
# answers no and the token stays; "Continuer" forgets it on this PC.
#   desktop-account-dialog.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-account-dialog.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-account-dialog

home="$tmp/home"
data="$home/.local/share/example.korvanta.vovazhelmora"
mkdir -p "$tmp/run" "$data" "$shots"
chmod 700 "$tmp/run" "$data"
export XDG_RUNTIME_DIR="$tmp/run" HOME="$home" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config"
# No Secret Service answers: the token would be sealed with the key file; a
# plain stored token is read as it is.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"
printf '{\n  "desktop_token": "kvh-desk-test-0001",\n  "account_url": "https://korvanta.example/compte",\n  "account_email": "camille@example.org",\n  "saved_at_ms": 1765843000000\n}' \
  >"$data/desktop-auth.json"
chmod 600 "$data/desktop-auth.json"

(cd "$tmp" && KVH_PAGE_PROBE_SCRIPT="$here/desktop-account-dialog.js" KVH_PAGE_PROBE_OUT="$tmp/answer.json" exec "$app") \
  >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!
main=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
box=$($x11 wait "$title" 120 "$main") || fail "no confirmation dialog for \"Oublier sur ce PC\""
sleep 1
$x11 shot "$shots/desktop-account-confirm.png"
[ -e "$data/desktop-auth.json" ] || fail "the token went before the person answered"
$x11 key "$box" Escape
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no second confirmation dialog"
[ -e "$data/desktop-auth.json" ] || fail "the token went after Escape"
# The focus starts on "Continuer".
$x11 key "$box" space

status=""
for _ in $(seq 1200); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    set +e; wait "$app_pid"; status=$?; set -e
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the application did not end within 120 s"
app_pid=""
[ "$status" -eq 0 ] || fail "the page probe ended with $status: $(cat "$tmp/answer.json" 2>/dev/null)"
[ ! -e "$data/desktop-auth.json" ] || fail "the token is still stored after \"Continuer\""
python3 - "$tmp/answer.json" <<'PY' || fail "account dialog: $(cat "$tmp/answer.json")"
import json, sys
steps = json.load(open(sys.argv[1], encoding="utf-8"))
connected, refused, escaped, forgotten = (steps[k] for k in ("connected", "refused", "escaped", "forgotten"))
assert connected["state"] == "connecté" and connected["stored"] and "camille@example.org" in connected["box"], connected
assert refused["stored"] and refused["forget_shown"] and refused["state"] == "connecté", refused
assert refused["status"].startswith("Impossible de revoquer le token desktop: "), refused
assert refused["status"].endswith(" Le compte reste lié : le token local est conservé."), refused
assert escaped == refused, (escaped, refused)
assert forgotten["state"] == "non connecté" and not forgotten["stored"] and not forgotten["forget_shown"], forgotten
assert forgotten["status"] == "Token local supprimé. Retire aussi ce PC depuis ton compte Korvanta.", forgotten
PY
echo "desktop-account-dialog: ok (screenshot $shots/desktop-account-confirm.png)"
