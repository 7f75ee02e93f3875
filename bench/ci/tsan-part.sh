#!/usr/bin/env bash
# The ThreadSanitizer part of scripts/test alone, as a two-core machine runs
# it: RUNS runs of `scripts/test tsan` pinned to CORES, each on a fresh tree
# (build/tsan is removed first). Prints each run's time, result and phase
# times; the logs stay in OUT.
#   bench/ci/tsan-part.sh [--runs N] [--cores 0,1] [--out DIR] [--cold]
# --cold turns ccache off, as on a machine that never built the project.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit

runs=2
cores=0,1
out=/tmp/kvh-tsan-part
cold=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --cold) cold=1; shift ;;
    -h | --help) sed -n '2,7p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
echo "tsan-part: $runs runs on cores $cores${cold:+, ccache off}"

status=0
for ((run = 1; run <= runs; run++)); do
  rm -rf build/tsan
  log="$out/run-$run.log"
  start=$SECONDS
  (if [ -n "$cold" ]; then export CCACHE_DISABLE=1; fi && taskset -c "$cores" scripts/test tsan) >"$log" 2>&1
  code=$?
  took=$((SECONDS - start))
  [ $code -eq 0 ] || status=1
  printf 'run %d: exit %d in %dm%02ds: %s\n' "$run" "$code" $((took / 60)) $((took % 60)) "$(tail -n 1 "$log")"
  grep -E '^phases: ' "$log" | sed 's/^/  /'
done
exit $status
