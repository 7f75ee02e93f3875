#!/usr/bin/env bash
# Start-up of the desktop window beside the bare engine, under Xvfb (run by hand).
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build/app) holds bin/korvanta-vovaz-helmora and bin/kvh_bare_view
# (configure it with -DKVH_BENCH=ON and build both targets).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build/app}")
runs=${2:-4}
# No session bus: a window of the person's own would be raised instead of
# starting (one window per person).
probe="env -u DBUS_SESSION_BUS_ADDRESS python3 $here/startup_probe.py --runs $runs"

$probe application "$build/bin/korvanta-vovaz-helmora"
$probe bare "$build/bin/kvh_bare_view"
$probe "bare, no acceleration" --env KVH_BARE_ACCELERATION=never "$build/bin/kvh_bare_view"
