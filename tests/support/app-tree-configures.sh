#!/usr/bin/env bash
# The Release tree that scripts/run, scripts/try-agents and scripts/package
# build (no suite, no benchmark) configures from the sources alone, in a
# fresh folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
source "$root/scripts/lib/app-tree.sh"
configure_app_tree "$root" "$tree"
