#!/usr/bin/env bash
# The window when the web process of its page ends (killed by its pid): the
# page comes back and its notice says it was restarted and why; a second end
# soon after shows the stopped page, whose button, clicked, brings the page
# back; the window then closes with 0. Screenshots of the notice and of the
# stopped page.
#   desktop-restart.sh APP [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"

app=$(realpath "${1:?usage: desktop-restart.sh APP [SCREENSHOT_DIR]}")
shots=${2:-$(dirname "$app")/../test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/support/xvfb.sh" desktop-restart
source "$here/support/app.sh"
mkdir -p "$shots"
use_home "$tmp/home"
cat "$here/support/page-steps.js" "$here/desktop-restart.js" >"$tmp/probe.js"
export KVH_PAGE_PROBE_EACH_LOAD=1 KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"

# The web process ended, as a crash ends it.
kill_web_process() {
  local pid
  pid=$(web_process) || exit 1
  kill -KILL "$pid"
}

first=$(answer 1)
check "$first" 'a["page"] == "app" and a["shell"] and not a["notice"].startswith("Page relancée")'

kill_web_process
back=$(answer 2)
$x11 shot "$shots/desktop-restart-notice.png"
check "$back" 'a == {"page": "app", "tone": "warn", "shell": True,
  "notice": "Page relancée : le processus qui l\x27affichait s\x27est arrêté brutalement (plantage ou arrêt forcé)."
            " Le texte saisi et non enregistré est perdu. Aucune commande n\x27était en cours."}'

kill_web_process
stopped=$(answer 3)
$x11 settled "$shots/desktop-restart-stopped.png" 5
check "$stopped" 'a["page"] == "stopped" and a["title"] == "La page s\x27est de nouveau arrêtée" and a["button"] == "Relancer la page" and a["focused"]'
check "$stopped" '"moins de 30 secondes" in a["text"] and "brutalement" in a["text"]'

places=$(screen_places "$window" retry)
read -r -a place <<<"$places"
$x11 fill 0 "${place[0]}" "${place[1]}" ""
again=$(answer 4)
check "$again" 'a["page"] == "app" and a["shell"] and not a["notice"].startswith("Page relancée")'

$x11 close "$window"
wait_exit 60
[ "$status" -eq 0 ] || fail "exit status $status after the close, expected 0"
echo "desktop-restart: ok (screenshots $shots/desktop-restart-notice.png, $shots/desktop-restart-stopped.png)"
