if ! command -v bwrap >/dev/null 2>&1; then
  printf '%s\n' 'browser_error=bubblewrap_missing' >&2
  exit 72
fi
browser=
origin=
for candidate in /usr/lib/chromium/chromium /usr/lib/chromium-browser/chromium-browser \
    /opt/google/chrome/chrome /opt/google/chrome/google-chrome; do
  if [ -f "$candidate" ] && [ -x "$candidate" ]; then
    browser=$candidate
    origin=system
    break
  fi
done
if [ -z "$browser" ] && [ -n "${HOME:-}" ]; then
  for candidate in "$HOME"/.cache/ms-playwright/chromium_headless_shell-*/chrome-headless-shell-linux*/chrome-headless-shell \
      "$HOME"/.cache/ms-playwright/chromium_headless_shell-*/chrome-linux*/headless_shell \
      "$HOME"/.cache/ms-playwright/chromium-*/chrome-linux*/chrome; do
    if [ -f "$candidate" ] && [ -x "$candidate" ]; then
      browser=$candidate
      origin=playwright_cache
      break
    fi
  done
fi
if [ -z "$browser" ]; then
  printf '%s\n' 'browser_error=chromium_runtime_missing' >&2
  exit 73
fi
browser=$(readlink -f "$browser")
browser_exec=$browser
case $browser in
  /opt/*) if [ -e /opt ]; then set -- "$@" --ro-bind /opt /opt; fi ;;
esac
if [ "$origin" = playwright_cache ]; then
  set -- "$@" --ro-bind "${browser%/*}" /browser
  browser_exec=/browser/${browser##*/}
fi
set -- "$@" --bind "$PWD/evaluation" /evaluation --chdir /evaluation \
  --setenv HOME /tmp --setenv XDG_RUNTIME_DIR /tmp --setenv PATH /usr/bin --setenv BROWSER_EXEC "$browser_exec"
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
bwrap "$@" -- /usr/bin/sh -c "$inner"
printf '%s\n' 'browser_marker=trialworks-visible-browser-preflight-ok' 'browser_family=chromium' "browser_origin=$origin"
