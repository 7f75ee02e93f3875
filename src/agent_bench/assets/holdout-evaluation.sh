set -- "$@" --ro-bind "$PWD/workspace" /submission --bind "$PWD/hidden-evaluation" /evaluation --chdir /evaluation \
  --setenv HOME /tmp --setenv XDG_RUNTIME_DIR /tmp --setenv PATH /usr/bin --setenv BROWSER_EXEC "$browser_exec"
inner='set -eu
ulimit -f 131072
ulimit -n 256
ulimit -t 45
prelude=trialworks-hidden-prelude.js
controller=trialworks-hidden-controller.js
digest_file=/evaluation/submission.sha256
check_root=yes
error_tag=hidden
marks=data-trialworks-hidden
'"$stage"'
nonce=$(cat /evaluation/controller-nonce)
token=$(cat /evaluation/attestation-token)
for viewport in desktop:1440:900:4 android-portrait:390:844:1 android-landscape:844:390:1; do
  label=${viewport%%:*}
  rest=${viewport#*:}
  width=${rest%%:*}
  rest=${rest#*:}
  height=${rest%%:*}
  checks=${rest#*:}
  run_browser "$label" "$width" "$height" "file:///evaluation/browser/index.html?tw_hidden_viewport=$label" \
    --disk-cache-size=1048576 --media-cache-size=1048576
  if [ "$status" != 0 ]; then
    printf "%s\n" "hidden_error=browser_failed_$label" "browser_status=$status" >&2
    browser_said "/tmp/$label.log" | tail -c 1200 >&2
    exit 93
  fi
  check "dom_size_$label" test "$(wc -c <"/evaluation/$label.dom")" -le 4194304
  grep -Fq "$marks-result=\"$nonce:ok:$checks:$token\"" "/evaluation/$label.dom" || pass_mark_missing "$label"
done
if { printf forbidden >/submission/.korvanta-hidden-write-test; } 2>/dev/null; then
  exit 92
fi
check no_write_through test ! -e /submission/.korvanta-hidden-write-test'
run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"
token_sum=$(sha256sum hidden-evaluation/attestation-token)
printf '%s\n' 'hidden_marker=trialworks-hidden-browser-evaluator-ok' 'browser_family=chromium' "browser_origin=$origin" \
  "submission_digest=$(cat hidden-evaluation/submission.sha256)" 'viewports_total=3' \
  "hidden_seeds_total=$(cat hidden-evaluation/hidden-seeds-total)" 'private_checks_total=5' \
  'private_checks_passed=5' 'readonly_verified=true' "attestation_digest=${token_sum%% *}"
