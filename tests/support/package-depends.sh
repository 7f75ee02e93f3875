#!/usr/bin/env bash
# The Depends rule of scripts/package on the library names of Debian 12 and
# 13 (13 renamed several with a t64 suffix): dpkg-query answers through the
# stand-in of tests/doubles/bin as each release's dpkg does, and the rule
# expects each release's own names, whatever this machine runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$root/tests/doubles/bin:$PATH"
lib=/usr/lib/x86_64-linux-gnu

# The owners as each release's dpkg lists the files (12 keeps libc in /lib).
cat >"$work/12" <<OWNERS
/lib/x86_64-linux-gnu/libc.so.6 libc6
$lib/libgtk-3.so.0 libgtk-3-0
$lib/libwebkit2gtk-4.1.so.0 libwebkit2gtk-4.1-0
$lib/libsecret-1.so.0 libsecret-1-0
$lib/libcurl.so.4 libcurl4
OWNERS
cat >"$work/13" <<OWNERS
$lib/libc.so.6 libc6
$lib/libgtk-3.so.0 libgtk-3-0t64
$lib/libwebkit2gtk-4.1.so.0 libwebkit2gtk-4.1-0
$lib/libsecret-1.so.0 libsecret-1-0
$lib/libcurl.so.4 libcurl4t64
OWNERS
grep -v libcurl "$work/13" >"$work/13-without-curl"

# Each release's Depends as dpkg-shlibdeps writes it there.
d12='libc6 (>= 2.36), libcurl4 (>= 7.16.2), libglib2.0-0 (>= 2.74.0), libgtk-3-0 (>= 3.24.0), libsecret-1-0 (>= 0.18), libssl3 (>= 3.0.0), libwebkit2gtk-4.1-0 (>= 2.40.0)'
d13='libc6 (>= 2.38), libcurl4t64 (>= 7.16.2), libglib2.0-0t64 (>= 2.80.0), libgtk-3-0t64 (>= 3.24.0), libsecret-1-0 (>= 0.18), libssl3t64 (>= 3.0.0), libwebkit2gtk-4.1-0 (>= 2.46.0)'

failed=0
# owners | Depends | "" when the rule accepts it, else what its refusal says
while IFS='|' read -r owners depends refusal; do
  set +e
  said=$(KVH_DPKG_OWNERS="$work/$owners" "$root/scripts/package" --depends-rule "$depends" 2>&1 </dev/null)
  status=$?
  set -e
  if [ -z "$refusal" ] && [ "$status" -ne 0 ]; then
    echo "FAIL: Debian $owners's owners, Depends $depends: refused: $said" >&2
    failed=1
  elif [ -n "$refusal" ] && { [ "$status" -eq 0 ] || [[ $said != *"$refusal"* ]]; }; then
    echo "FAIL: Debian $owners's owners, Depends $depends: expected the refusal \"$refusal\", got status $status: $said" >&2
    failed=1
  fi
done <<ROWS
13|$d13|
12|$d12|
13|$d12|does not name libgtk-3-0t64 (which holds libgtk-3.so.0)
12|$d13|does not name libgtk-3-0 (which holds libgtk-3.so.0)
13|${d13/libcurl4t64/libcurl4}|does not name libcurl4t64 (which holds libcurl.so.4)
13-without-curl|$d13|no installed package holds libcurl.so.4
13|$d13, libasan8 (>= 12)|names a sanitizer's library
ROWS
exit "$failed"
