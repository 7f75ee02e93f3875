#!/bin/sh
# Refusals of the reference game by the browser evaluations, each the first
# of its process right after a generation step, while a headless Chromium
# outside the sandbox drives a busy page as the person's browser would.
#   bench/trialworks_refusals.sh [RUNS [KVH_BENCH]]   (from the checkout's root)
# For each road (visible, holdout): the runs, the refusals, and the viewports
# whose browser died at start and was started once more (visible only: the
# holdout's folder goes with its run); a run with such a restart was a
# refusal before the restart existed. Each refusal and restart is kept in
# the log it names.
set -eu
runs=${1:-50}
bench=${2:-build/test/bin/kvh_bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvh-refusals-XXXXXX")
chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
  --remote-debugging-port=0 \
  'data:text/html,<canvas id=c width=800 height=600></canvas><script>const g=c.getContext("2d");let t=0;setInterval(()=>{for(let i=0;i<2000;i++){g.fillStyle="hsl("+(t++%360)+",50%,50%)";g.fillRect(Math.random()*800,Math.random()*600,9,9)}},16)</script>' \
  >"$work/driver.log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null || :; wait "$driver" 2>/dev/null || :' EXIT
for road in 0 1; do
  name=visible
  [ "$road" = 0 ] || name=holdout
  refused=0
  restarted=0
  restarted_runs=0
  i=0
  while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    "$bench" --benchmark_filter="BM_TrialWorksFirstEvaluationAfterGeneration/$road/" --benchmark_format=json \
      >"$work/out.json" 2>>"$work/$name.log"
    r=$(sed -n 's/.*"refused": \([0-9.e+]*\).*/\1/p' "$work/out.json" | head -n 1)
    s=$(sed -n 's/.*"restarted": \([0-9.e+]*\).*/\1/p' "$work/out.json" | head -n 1)
    r=${r%%.*}
    s=${s%%.*}
    refused=$((refused + ${r:-0}))
    restarted=$((restarted + ${s:-0}))
    [ "${s:-0}" = 0 ] || restarted_runs=$((restarted_runs + 1))
  done
  printf '%s: runs=%s refused=%s restarted_viewports=%s runs_refused_without_restart=%s log=%s\n' \
    "$name" "$runs" "$refused" "$restarted" "$((refused + restarted_runs))" "$work/$name.log"
done
