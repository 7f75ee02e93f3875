# shellcheck shell=sh
# The browser preflight, after browser-find.sh: the browser opens the
# preflight page inside the sandbox and its DOM, which the page's script
# marks ready, says it ran (the host reads the DOM again).
# shellcheck disable=SC2154 # browser_exec and origin are set by browser-find.sh, before this script
set -- "$@" --bind "$PWD/evaluation" /evaluation --chdir /evaluation \
  --setenv HOME /tmp --setenv XDG_RUNTIME_DIR /tmp --setenv PATH /usr/bin --setenv BROWSER_EXEC "$browser_exec"
# shellcheck disable=SC2016 # the sandbox's script, expanded by the shell inside the sandbox
inner='set -eu
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
"$BROWSER_EXEC" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --disable-background-networking \
  --disable-component-update --disable-default-apps --disable-domain-reliability --disable-extensions \
  --disable-sync --metrics-recording-only --no-first-run --no-default-browser-check \
  --user-data-dir=/tmp/browser-preflight --virtual-time-budget=1500 --dump-dom \
  file:///evaluation/browser-preflight.html >/evaluation/browser-preflight.dom 2>/tmp/browser-preflight.log
dom_bytes=$(wc -c </evaluation/browser-preflight.dom)
test "$dom_bytes" -le 65536
grep -Fq '"'data-trialworks-browser-preflight=\"ready\"'"' /evaluation/browser-preflight.dom'
run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"
sandbox_left evaluation/browser-preflight.dom
printf '%s\n' 'browser_marker=trialworks-visible-browser-preflight-ok' 'browser_family=chromium' "browser_origin=$origin"
