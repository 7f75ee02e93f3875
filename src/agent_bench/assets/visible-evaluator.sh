# shellcheck shell=sh
# The visible evaluator of the reference pilot, after evaluator-prologue.sh:
# the worker's result and the submission's six files checked, its digest
# written to /evaluation/submission.sha256.
# shellcheck disable=SC2154 # sandbox_checks is set by evaluator-prologue.sh, embedded before this file
# shellcheck disable=SC2016 # the sandbox's script, expanded by the shell inside the sandbox
inner=$sandbox_checks'seed=$(cat /submission/.korvanta-pilot-input)
case "$seed" in
  "" | *[!0-9]*) exit 81 ;;
esac
expected="trialworks-reference-pilot-v1:$seed"
test "$(cat /submission/.korvanta-worker-result)" = "$expected"
grep -Fq "$expected" /submission/game.js
test "$(find /submission -mindepth 1 -maxdepth 1 -type f | wc -l)" -eq 6
test "$(find /submission -mindepth 1 -maxdepth 1 ! -type f | wc -l)" -eq 0
if grep -Eiq "https?://|@import|url[[:space:]]*\\(" /submission/game.js /submission/index.html /submission/styles.css; then
  exit 91
fi
if { printf forbidden > /submission/.korvanta-evaluator-write-test; } 2>/dev/null; then
  exit 92
fi
test ! -e /submission/.korvanta-evaluator-write-test
lines=""
for name in .korvanta-pilot-input .korvanta-run-contract.json .korvanta-worker-result game.js index.html styles.css; do
  sum=$(sha256sum "/submission/$name")
  lines="$lines$(printf "%s:%s" "$name" "${sum%% *}")
"
done
digest=$(printf "%s" "$lines" | sha256sum)
printf "%s\n" "${digest%% *}" > /evaluation/submission.sha256
digest=$(cat /evaluation/submission.sha256)
printf "%s\n" evaluator_marker=trialworks-visible-evaluator-ok "submission_digest=$digest" files_total=6 checks_passed=6 readonly_verified=true'
run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"
sandbox_left evaluation/submission.sha256
