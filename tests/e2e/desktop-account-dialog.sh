#!/usr/bin/env bash
# The account panel's confirmations in a test build's real WebKitGTK window,
# against the maker's service stand-in over HTTPS under its own name on port
# 443, in a private network and mount namespace whose hosts file and trusted
# roots name the stand-in only. With a stored desktop authorisation, the
# machine list's "Supprimer" asks the page's confirm(): a French dialog titled
# as the window, over it, with its French buttons (screenshot); Escape answers
# no and nothing is sent, "Continuer" deletes the machine. The service refuses
# the disconnection, the token stays and "Oublier sur ce PC" asks the same
# way: Escape keeps the token, "Continuer" forgets it on this PC.
#   desktop-account-dialog.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-account-dialog.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-account-dialog
source "$here/support/app.sh"

home="$tmp/home"
data="$home/.local/share/example.korvanta.vovazhelmora"
use_home "$home"
mkdir -p "$tmp/tls" "$data" "$shots"
chmod 700 "$data"
# No Secret Service answers; a plain stored token is read as it is.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"
printf '{\n  "desktop_token": "kvh-desk-test-0001",\n  "account_url": "https://korvanta.example/compte",\n  "account_email": "camille@example.org",\n  "saved_at_ms": 1765843000000\n}' \
  >"$data/desktop-auth.json"
chmod 600 "$data/desktop-auth.json"

updates='{"ok":true,"updates":[{"machine_id":4242,"name":"Atelier","gpu_name":"RTX 4070","vram_gb":12,"ram_gb":32},{"machine_id":77,"name":"Portable"}]}'
coproc fake {
  exec "$(dirname "$app")/fake_maker_service" --tls-dir "$tmp/tls" --port 443 --log "$tmp/maker.log" \
    --reply /api/desktop/updates "$updates" \
    --reply /api/account/machines/77 '{"ok":true}' \
    --reply /api/desktop/updates '{"ok":true,"updates":[{"machine_id":4242,"name":"Atelier"}]}' \
    --reply /api/desktop/token/revoke '<html>Service en maintenance</html>'
}
read -r -t 60 ready <&"${fake[0]}" || true
[ "${ready:-}" = "listening 443" ] || fail "the maker's service stand-in did not listen on 443"
# Inside this namespace only: the service's name is the loopback, and the
# stand-in's authority is the one trusted root.
printf '127.0.0.1 korvanta.example\n' >"$tmp/hosts"
mount --bind "$tmp/hosts" /etc/hosts || fail "cannot put a hosts file of its own in this namespace"
mount --bind "$tmp/tls/ca.pem" /etc/ssl/certs/ca-certificates.crt ||
  fail "cannot put the stand-in's authority in place of /etc/ssl/certs/ca-certificates.crt"

start_app "$here/desktop-account-dialog.js"
main=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

# The deletion: Escape, then "Continuer" (the focus starts on it).
box=$($x11 wait "$title" 120 "$main") || fail "no confirmation dialog for \"Supprimer\""
$x11 settled "$shots/desktop-account-delete-confirm.png" 10
$x11 key "$box" Escape
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no second confirmation dialog for \"Supprimer\""
$x11 key "$box" space
# "Oublier sur ce PC": Escape, then "Continuer".
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no confirmation dialog for \"Oublier sur ce PC\""
$x11 settled "$shots/desktop-account-forget-confirm.png" 10
[ -e "$data/desktop-auth.json" ] || fail "the token went before the person answered"
$x11 key "$box" Escape
box=$($x11 wait "$title" 120 "$main" "$box") || fail "no second confirmation dialog for \"Oublier sur ce PC\""
[ -e "$data/desktop-auth.json" ] || fail "the token went after Escape"
$x11 key "$box" space

wait_app
[ ! -e "$data/desktop-auth.json" ] || fail "the token is still stored after \"Continuer\""
# shellcheck disable=SC2154 # fake_PID is set by coproc
kill -TERM "$fake_PID" 2>/dev/null || true
for _ in $(seq 600); do [ -s "$tmp/maker.log" ] && break; sleep 0.1; done
python3 - "$tmp/answer.json" "$tmp/maker.log" <<'PY' || fail "account dialogs: $(cat "$tmp/answer.json")"
import json, sys
steps = json.load(open(sys.argv[1], encoding="utf-8"))
requests = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8") if line.strip()]
assert steps["connected"]["state"] == "connecté" and "camille@example.org" in steps["connected"]["box"], steps["connected"]
listed, escaped, deleted = steps["listed"], steps["delete_escaped"], steps["deleted"]
assert "Portable" in listed["list"] and listed["status"] == "Updates Korvanta chargées", listed
assert escaped == listed, (escaped, listed)
assert "Portable" not in deleted["list"] and "Atelier" in deleted["list"], deleted
refused, forget_escaped, forgotten = steps["refused"], steps["forget_escaped"], steps["forgotten"]
assert refused["stored"] and refused["forget_shown"] and refused["state"] == "connecté", refused
assert refused["status"].endswith(" Le compte reste lié : le token local est conservé."), refused
assert forget_escaped == refused, (forget_escaped, refused)
assert forgotten["state"] == "non connecté" and not forgotten["stored"] and not forgotten["forget_shown"], forgotten
assert forgotten["status"] == "Token local supprimé. Retire aussi ce PC depuis ton compte Korvanta.", forgotten
# One deletion, of that machine, with the token; after the first list, before the second.
account = [(r["method"], r["path"]) for r in requests if r["path"].startswith(("/api/desktop/updates", "/api/account/", "/api/desktop/token"))]
assert account == [("GET", "/api/desktop/updates"), ("DELETE", "/api/account/machines/77"), ("GET", "/api/desktop/updates"),
                   ("POST", "/api/desktop/token/revoke")], account
deletion = next(r for r in requests if r["method"] == "DELETE")
headers = {k.lower(): v for k, v in deletion["headers"].items()} if isinstance(deletion["headers"], dict) else dict((k.lower(), v) for k, v in deletion["headers"])
assert headers.get("authorization") == "Bearer kvh-desk-test-0001", headers
PY
echo "desktop-account-dialog: ok (screenshots $shots/desktop-account-delete-confirm.png, $shots/desktop-account-forget-confirm.png)"
