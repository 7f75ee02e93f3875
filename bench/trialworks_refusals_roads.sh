#!/bin/sh
# A road to the browser evaluations through the page host, RUNS times: each
# run a fresh page host with a browser on the page, the first evaluations of
# that host right after the generation step. ROAD is
#   arena:     the Codex stand-in's pages, then the static gate and the
#              browser evaluation (tests/e2e/workstack-arena.test.mjs);
#   candidate: a scripted Ollama's answer, the reference game, then the
#              visible evaluation and the holdout
#              (tests/e2e/trialworks-candidate-judged.test.mjs).
# Prints the runs, the failed ones and those refused by a browser judge; the
# output of each failed run is kept in the folder it names.
#   bench/trialworks_refusals_roads.sh ROAD [RUNS]   (from the checkout's root, after scripts/test's build)
set -eu
road=${1:-}
runs=${2:-50}
case "$road" in
  arena) file=tests/e2e/workstack-arena.test.mjs ;;
  candidate) file=tests/e2e/trialworks-candidate-judged.test.mjs ;;
  *) echo "usage: $0 arena|candidate [RUNS]" >&2; exit 2 ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/kvh-$road-refusals-XXXXXX")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KVH_BUILD_DIR="${KVH_BUILD_DIR:-build/test}"
failed=0
refused=0
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  if ! node --test "$file" >"$work/run-$i.txt" 2>&1; then
    failed=$((failed + 1))
    if grep -q -e "navigateur isole" -e "holdout TrialWorks a refuse" "$work/run-$i.txt"; then refused=$((refused + 1)); fi
  else
    rm -f "$work/run-$i.txt"
  fi
done
printf '%s road: runs=%s failed=%s refused_by_a_browser_judge=%s kept=%s\n' "$road" "$runs" "$failed" "$refused" "$work"
