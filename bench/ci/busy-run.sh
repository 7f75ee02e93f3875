#!/usr/bin/env bash
# The CI entry point as a busy two-core machine runs it: RUNS back-to-back
# runs of .ci/run, each on a fresh clone of this checkout's HEAD, pinned to
# CORES, while every other core spins. Prints each run's time, result and
# slowest tests; the logs stay in OUT, the clones are removed.
#   bench/ci/busy-run.sh [--runs N] [--cores 0,1] [--spin LIST] [--out DIR] [--cold]
# --cold turns ccache off, as on a machine that never built the project.
# --spin LIST spins only those cores (all others by default).
set -uo pipefail
cd "$(dirname "$0")/../.."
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
for ((run = 1; run <= runs; run++)); do
  clone="$out/clone-$run"
  rm -rf "$clone"
  git clone -q "$source_dir" "$clone" || exit 1
  log="$out/run-$run.log"
  start=$SECONDS
  (cd "$clone" && if [ -n "$cold" ]; then export CCACHE_DISABLE=1; fi && taskset -c "$cores" .ci/run) >"$log" 2>&1
  code=$?
  took=$((SECONDS - start))
  [ $code -eq 0 ] || status=1
  cp "$clone/build/test/ctest.log" "$out/run-$run-ctest.log" 2>/dev/null
  cp "$clone/build/test/e2e.log" "$out/run-$run-e2e.log" 2>/dev/null
  printf 'run %d: exit %d in %dm%02ds: %s\n' "$run" "$code" $((took / 60)) $((took % 60)) "$(tail -n 1 "$log")"
  echo "  slowest CTest cases:"
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$out/run-$run-ctest.log" 2>/dev/null |
    sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn | head -n 8 | sed 's/^/    /'
  echo "  slowest browser tests:"
  grep -E '^# Subtest: |^  duration_ms: ' "$out/run-$run-e2e.log" 2>/dev/null |
    paste - - 2>/dev/null | sed -E 's/^# Subtest: (.*)\t  duration_ms: ([0-9.]+).*/\2 \1/' |
    sort -rn | head -n 5 | awk '{ printf "    %.1f s %s\n", $1 / 1000, substr($0, index($0, " ") + 1) }'
  rm -rf "$clone"
done
exit $status
