# shellcheck shell=sh
# Bubblewrap (status 72 without it) and the browser looked for (status 73
# without one), each missing one named on standard error after $error_tag;
# the browser's own binds appended to "$@", $browser_exec the path it has
# inside the sandbox, $origin where it was found.
# shellcheck disable=SC2154,SC2034 # error_tag is set by the line before this script, browser_exec read after it
if ! command -v bwrap >/dev/null 2>&1; then
  printf '%s_error=%s\n' "$error_tag" bubblewrap_missing >&2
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
  printf '%s_error=%s\n' "$error_tag" chromium_runtime_missing >&2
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
