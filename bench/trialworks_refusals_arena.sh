#!/bin/sh
# The arena pilot's road through the page host, RUNS times: each run a fresh
# page host with a browser on the page, the Codex stand-in's pages, then the
# static gate and the browser evaluation (tests/e2e/workstack-arena.test.mjs,
# whose pilot must pass). Prints the runs and the failed ones; the output of
# each failed run is kept in the folder it names.
#   bench/trialworks_refusals_arena.sh [RUNS]   (from the checkout's root, after scripts/test's build)
set -eu
runs=${1:-50}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvh-arena-refusals-XXXXXX")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KVH_BUILD_DIR="${KVH_BUILD_DIR:-build/test}"
failed=0
refused=0
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  if ! node --test tests/e2e/workstack-arena.test.mjs >"$work/run-$i.txt" 2>&1; then
    failed=$((failed + 1))
    if grep -q "navigateur isole" "$work/run-$i.txt"; then refused=$((refused + 1)); fi
  else
    rm -f "$work/run-$i.txt"
  fi
done
printf 'arena pilot road: runs=%s failed=%s refused_by_the_browser_evaluator=%s kept=%s\n' "$runs" "$failed" "$refused" "$work"
