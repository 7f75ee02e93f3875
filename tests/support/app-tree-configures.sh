#!/usr/bin/env bash
# The Release tree that scripts/run, scripts/try-agents and scripts/package
# build (no suite, no benchmark) configures from the sources alone, in a
# fresh folder, with the distribution's hardening flags.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
source "$root/scripts/lib/app-tree.sh"
configure_app_tree "$root" "$tree"
cache="$tree/CMakeCache.txt"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
  grep -q "^CMAKE_CXX_FLAGS:STRING=.* $flag" "$cache" || { echo "the Release tree is not built with $flag" >&2; exit 1; }
done
grep -q '^CMAKE_EXE_LINKER_FLAGS:STRING=.*-z,relro.*-z,now' "$cache" || { echo "the Release tree does not link with -z now" >&2; exit 1; }
