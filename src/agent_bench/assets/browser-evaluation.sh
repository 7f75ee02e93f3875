# shellcheck shell=sh
# A browser evaluation of the submission, the visible one or the hidden one
# as $evaluation says, after browser-find.sh (the browser and its binds) and
# browser-stage.sh ($stage): the submission read-only at /submission, the
# run folder's evaluation folder writable at /evaluation, the page in three
# viewports inside one sandbox, each one's pass mark read from its DOM, then
# the evaluation's report. The visible evaluation keeps a screenshot of each
# viewport and a failed browser ends it with the browser's own status; the
# hidden one's pass marks carry the run's attestation token, and a failed
# browser ends it with status 93 after the browser's status.
# shellcheck disable=SC2154 # evaluation, error_tag, browser_exec, origin and stage are set by the lines before this script
case $evaluation in
  visible)
    folder=evaluation
    file_blocks=16384
    prelude=trialworks-prelude.js
    controller=trialworks-controller.js
    digest_file=browser-submission.sha256
    check_root=no
    marks=data-trialworks
    # label:width:height:checks
    viewports='desktop:1440:900:13 android-portrait:390:844:13 android-landscape:844:390:13'
    ;;
  hidden)
    folder=hidden-evaluation
    file_blocks=131072
    prelude=trialworks-hidden-prelude.js
    controller=trialworks-hidden-controller.js
    digest_file=submission.sha256
    check_root=yes
    marks=data-trialworks-hidden
    viewports='desktop:1440:900:4 android-portrait:390:844:1 android-landscape:844:390:1'
    ;;
esac
set -- "$@" --ro-bind "$PWD/workspace" /submission --bind "$PWD/$folder" /evaluation --chdir /evaluation \
  --setenv HOME /tmp --setenv XDG_RUNTIME_DIR /tmp --setenv PATH /usr/bin --setenv BROWSER_EXEC "$browser_exec"
# shellcheck disable=SC2016 # the sandbox's script, expanded by the shell inside the sandbox
inner='set -eu
ulimit -f '"$file_blocks"'
ulimit -n 256
ulimit -t 45
evaluation='"$evaluation"'
prelude='"$prelude"'
controller='"$controller"'
digest_file=/evaluation/'"$digest_file"'
check_root='"$check_root"'
error_tag='"$error_tag"'
marks='"$marks"'
'"$stage"'
nonce=$(cat /evaluation/controller-nonce)
if [ "$evaluation" = hidden ]; then
  token=$(cat /evaluation/attestation-token)
fi
for viewport in '"$viewports"'; do
  label=${viewport%%:*}
  rest=${viewport#*:}
  width=${rest%%:*}
  rest=${rest#*:}
  height=${rest%%:*}
  checks=${rest#*:}
  if [ "$evaluation" = hidden ]; then
    run_browser "$label" "$width" "$height" "file:///evaluation/browser/index.html?tw_hidden_viewport=$label" \
      --disk-cache-size=1048576 --media-cache-size=1048576
  else
    run_browser "$label" "$width" "$height" "file:///evaluation/browser/index.html?tw_viewport=$label" \
      "--screenshot=/evaluation/$label.png"
  fi
  if [ "$status" != 0 ]; then
    printf "%s\n" "${error_tag}_error=browser_failed_$label" >&2
    if [ "$evaluation" = hidden ]; then
      printf "%s\n" "browser_status=$status" >&2
      browser_said "/tmp/$label.log" >&2
      exit 93
    fi
    browser_said "/tmp/$label.log" >&2
    exit "$status"
  fi
  check "dom_size_$label" test "$(wc -c <"/evaluation/$label.dom")" -le 4194304
  result=$nonce:ok:$checks
  [ "$evaluation" != hidden ] || result=$result:$token
  grep -Fq "$marks-result=\"$result\"" "/evaluation/$label.dom" || pass_mark_missing "$label"
  [ "$evaluation" = hidden ] || check "screenshot_$label" test -s "/evaluation/$label.png"
done
if { printf forbidden >"/submission/.korvanta-$error_tag-write-test"; } 2>/dev/null; then
  exit 92
fi
check no_write_through test ! -e "/submission/.korvanta-$error_tag-write-test"'
run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"
if [ "$evaluation" = hidden ]; then
  sandbox_left hidden-evaluation/submission.sha256
  token_sum=$(sha256sum hidden-evaluation/attestation-token)
  printf '%s\n' 'hidden_marker=trialworks-hidden-browser-evaluator-ok' 'browser_family=chromium' "browser_origin=$origin" \
    "submission_digest=$(cat hidden-evaluation/submission.sha256)" 'viewports_total=3' \
    "hidden_seeds_total=$(cat hidden-evaluation/hidden-seeds-total)" 'private_checks_total=5' \
    'private_checks_passed=5' 'readonly_verified=true' "attestation_digest=${token_sum%% *}"
else
  sandbox_left evaluation/browser-submission.sha256
  printf '%s\n' 'browser_marker=trialworks-visible-browser-evaluator-ok' 'browser_family=chromium' \
    "browser_origin=$origin" "submission_digest=$(cat evaluation/browser-submission.sha256)" 'viewports_total=3' \
    'seeds_total=3' 'input_modes_total=3' 'checks_per_viewport=13' 'screenshots_total=3' 'readonly_verified=true'
fi
