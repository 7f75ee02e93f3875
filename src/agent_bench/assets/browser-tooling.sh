# shellcheck shell=sh
set -eu
if command -v npx >/dev/null 2>&1; then
  printf '%s\n' 'npx_available=true'
else
  printf '%s\n' 'npx_available=false'
fi
if command -v python3 >/dev/null 2>&1 && python3 -c 'import playwright' >/dev/null 2>&1; then
  printf '%s\n' 'python_playwright_available=true'
else
  printf '%s\n' 'python_playwright_available=false'
fi
distro_id=unknown
if [ -r /etc/os-release ]; then
  # shellcheck source=/dev/null # the system's file, read in a subshell
  distro_id=$(. /etc/os-release; printf '%s' "${ID:-unknown}")
fi
case $distro_id in
  *[!a-zA-Z0-9._-]*|'') distro_id=unknown ;;
esac
printf 'distro_id=%s\n' "$distro_id"
