# shellcheck shell=sh
# The static gate of a candidate's submission, after evaluator-prologue.sh:
# its four files, their sizes and markers, no reach outside the page (status
# 91), the submission read-only (status 92), its digest written to
# /evaluation/submission.sha256.
# shellcheck disable=SC2154 # sandbox_checks is set by evaluator-prologue.sh, embedded before this file
# shellcheck disable=SC2016 # the sandbox's script, expanded by the shell inside the sandbox
inner=$sandbox_checks'cd /submission
test "$(find . -mindepth 1 -maxdepth 1 \( -type f -printf f \) -o -printf o)" = ffff
for name in .korvanta-run-contract.json game.js index.html styles.css; do
  test -f "$name"
done
sizes=$(wc -c index.html styles.css game.js)
set -- $sizes
test "$1" -ge 400
test "$3" -ge 500
test "$5" -ge 1200
has_all() {
  for marker in "$@"; do
    case "$text" in
      *"$marker"*) ;;
      *) exit 1 ;;
    esac
  done
}
text=$(cat index.html)
has_all "data-trialworks=\"dezize-dara-v1\"" "data-status=\"candidate\"" "id=\"gameRoot\"" "id=\"dezizeDaraBoard\"" \
  "id=\"newGameBtn\"" "id=\"resetBtn\"" "id=\"gameStatus\"" "data-state="
index=$text
text=$(cat game.js)
has_all __DEZIZE_DARA_CANDIDATE__ __DEZIZE_DARA_VISIBLE_API__ dezize-dara-visible-snapshot.v1 newGame snapshot \
  applyPath reset implementation_started
text=$index
has_all styles.css game.js
found=0
grep -Eiq "https?://|@import|url[[:space:]]*\\(|fetch[[:space:]]*\\(|XMLHttpRequest|WebSocket|EventSource|sendBeacon|<iframe|<object|<embed|<base|<form" \
  game.js index.html styles.css || found=$?
case "$found" in
  0) exit 91 ;;
  1) ;;
  *) exit 2 ;;
esac
if { printf forbidden > /submission/.korvanta-evaluator-write-test; } 2>/dev/null; then
  exit 92
fi
test ! -e /submission/.korvanta-evaluator-write-test
sums=$(sha256sum .korvanta-run-contract.json game.js index.html styles.css)
set -- $sums
digest=$(printf "%s:%s\n" "$2" "$1" "$4" "$3" "$6" "$5" "$8" "$7" | sha256sum)
printf "%s\n" "${digest%% *}" > /evaluation/submission.sha256
read -r digest < /evaluation/submission.sha256
printf "%s\n" evaluator_marker=trialworks-ollama-static-evaluator-ok "submission_digest=$digest" files_total=4 \
  checks_passed=7 readonly_verified=true'
run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"
sandbox_left evaluation/submission.sha256
