#!/usr/bin/env bash
# The CI entry point as a busy two-core machine runs it: RUNS back-to-back
# runs of .ci/run, each on a fresh clone of this checkout's HEAD, pinned to
# CORES, while every other core spins. Prints each run's time, result, phase
# times and ten slowest tests; the logs and the thirty slowest
# (run-N-slowest.txt) stay in OUT, the clone is removed.
#   bench/ci/busy-run.sh [--runs N] [--cores 0,1] [--spin LIST] [--out DIR] [--cold]
# --cold turns ccache off, as on a machine that never built the project.
# --spin LIST spins only those cores (all others by default).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit
source_dir=$(pwd)

runs=3
cores=0,1
out=/tmp/kvh-busy-run
cold=""
spin=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --cold) cold=1; shift ;;
    --spin) spin="$2"; shift 2 ;;
    -h | --help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"

# One spinning process per core outside CORES.
spinners=()
# shellcheck disable=SC2317 # run by the EXIT trap
stop_spinners() { [ "${#spinners[@]}" -gt 0 ] && kill "${spinners[@]}" 2>/dev/null; }
trap stop_spinners EXIT
all=$(nproc --all)
for ((cpu = 0; cpu < all; cpu++)); do
  [[ ",$cores," == *",$cpu,"* ]] && continue
  [ -n "$spin" ] && [[ ",$spin," != *",$cpu,"* ]] && continue
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  spinners+=($!)
done
echo "busy-run: $runs runs on cores $cores, ${#spinners[@]} other cores spinning${cold:+, ccache off}"

status=0
# Every run clones into the same folder under OUT (the cache serves a clone
# in any folder: the precompiled headers are relocatable).
clone="$out/clone"
for ((run = 1; run <= runs; run++)); do
  rm -rf "$clone"
  git clone -q "$source_dir" "$clone" || exit 1
  log="$out/run-$run.log"
  start=$SECONDS
  (cd "$clone" && if [ -n "$cold" ]; then export CCACHE_DISABLE=1; fi && taskset -c "$cores" .ci/run) >"$log" 2>&1
  code=$?
  took=$((SECONDS - start))
  [ $code -eq 0 ] || status=1
  for f in ctest.log e2e.log e2e-sandbox.log ctest.xml node.xml e2e.xml e2e-sandbox.xml; do
    cp "$clone/build/test/$f" "$out/run-$run-$f" 2>/dev/null
  done
  printf 'run %d: exit %d in %dm%02ds: %s\n' "$run" "$code" $((took / 60)) $((took % 60)) "$(tail -n 1 "$log")"
  # The summary of scripts/test: each phase's time and the ten slowest tests.
  grep -E '^phases: ' "$log" | sed 's/^/  /'
  sed -n '/^slowest tests:/,/^[0-9]* passed, /p' "$log" | sed '$d' | sed 's/^/  /'
  # The thirty slowest, for the budget in tests/README.md.
  python3 tools/test-times/slowest.py --count 30 ctest="$out/run-$run-ctest.xml" page="$out/run-$run-node.xml" \
    browser="$out/run-$run-e2e.xml" browser="$out/run-$run-e2e-sandbox.xml" >"$out/run-$run-slowest.txt"
  rm -rf "$clone"
done
exit $status
