#!/bin/sh
# A road to the browser evaluations through the page host, RUNS times: each
# run a fresh page host with a browser on the page, the first evaluations of
# that host right after the generation step. ROAD is
#   arena:     the Codex stand-in's pages, then the static gate and the
#              browser evaluation (tests/e2e/workstack-arena.test.mjs);
#   candidate: a scripted Ollama's answer, the reference game, then the
#              visible evaluation and the holdout
#              (tests/e2e/trialworks-candidate-judged.test.mjs).
# Prints each run a judge refused, with the judge's words and their cause
# (timeout, processes, memory, chromium_missing, bubblewrap_missing or
# refused), then the runs, the failed ones, the refused ones and the count
# of each cause; the output of each failed run is kept in the folder it
# names. The sandboxed steps run with the product's own time limits, not
# the busy machine's floor the browser tests give them.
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
export KVH_SANDBOX_TIME_FLOOR=0
failed=0
refused=0
timeout=0 processes=0 memory=0 chromium_missing=0 bubblewrap_missing=0 judged=0
# The first refusal a judge wrote in the run's output (a browser judge, the
# holdout, a static gate or the preflight), up to a quote or a backslash of
# the test's report.
refusal_in() {
  judge="(L'evaluateur [^.\"\\]*|Le preflight TrialWorks)"
  what="(interrompu par [^.\"\\]*|a depasse son timeout|a refuse [^\"\\]*)"
  missing="(Chromium headless|Bubblewrap) manque dans Linux/WSL[^\"\\]*"
  grep -o -m 1 -E "$judge $what|$missing" "$1" | head -n 1 | cut -c 1-240
}
i=0
while [ "$i" -lt "$runs" ]; do
  i=$((i + 1))
  if ! node --test "$file" >"$work/run-$i.txt" 2>&1; then
    failed=$((failed + 1))
    said=$(refusal_in "$work/run-$i.txt")
    [ -n "$said" ] || continue
    refused=$((refused + 1))
    case "$said" in
      *"par le timeout"* | *"depasse son timeout"*) cause=timeout; timeout=$((timeout + 1)) ;;
      *"limite de processus"*) cause=processes; processes=$((processes + 1)) ;;
      *"limite de memoire"*) cause=memory; memory=$((memory + 1)) ;;
      "Chromium headless manque"*) cause=chromium_missing; chromium_missing=$((chromium_missing + 1)) ;;
      "Bubblewrap manque"*) cause=bubblewrap_missing; bubblewrap_missing=$((bubblewrap_missing + 1)) ;;
      *) cause=refused; judged=$((judged + 1)) ;;
    esac
    printf 'run-%s: %s: %s\n' "$i" "$cause" "$said"
  else
    rm -f "$work/run-$i.txt"
  fi
done
printf '%s road: runs=%s failed=%s refused=%s timeout=%s processes=%s memory=%s chromium_missing=%s bubblewrap_missing=%s refused_otherwise=%s kept=%s\n' \
  "$road" "$runs" "$failed" "$refused" "$timeout" "$processes" "$memory" "$chromium_missing" "$bubblewrap_missing" \
  "$judged" "$work"
