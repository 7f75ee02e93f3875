set -- "$@" --ro-bind "$PWD/workspace" /submission --bind "$PWD/evaluation" /evaluation --chdir /evaluation \
  --setenv HOME /tmp --setenv XDG_RUNTIME_DIR /tmp --setenv PATH /usr/bin --setenv BROWSER_EXEC "$browser_exec"
inner='set -eu
ulimit -f 16384
ulimit -n 256
ulimit -t 45
prelude=trialworks-prelude.js
controller=trialworks-controller.js
digest_file=/evaluation/browser-submission.sha256
check_root=no
error_tag=browser
marks=data-trialworks
'"$stage"'
nonce=$(cat /evaluation/controller-nonce)
for viewport in desktop:1440:900 android-portrait:390:844 android-landscape:844:390; do
  label=${viewport%%:*}
  size=${viewport#*:}
  width=${size%%:*}
  height=${size#*:}
  run_browser "$label" "$width" "$height" "file:///evaluation/browser/index.html?tw_viewport=$label" \
    "--screenshot=/evaluation/$label.png"
  # A browser that failed ends the script with its own status.
  if [ "$status" != 0 ]; then
    printf "%s\n" "browser_error=browser_failed_$label" >&2
    browser_said "/tmp/$label.log" >&2
    exit "$status"
  fi
  check "dom_size_$label" test "$(wc -c <"/evaluation/$label.dom")" -le 4194304
  grep -Fq "$marks-result=\"$nonce:ok:13\"" "/evaluation/$label.dom" || pass_mark_missing "$label"
  check "screenshot_$label" test -s "/evaluation/$label.png"
done
if { printf forbidden >/submission/.korvanta-browser-write-test; } 2>/dev/null; then
  exit 92
fi
check no_write_through test ! -e /submission/.korvanta-browser-write-test'
run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"
printf '%s\n' 'browser_marker=trialworks-visible-browser-evaluator-ok' 'browser_family=chromium' "browser_origin=$origin" \
  "submission_digest=$(cat evaluation/browser-submission.sha256)" 'viewports_total=3' 'seeds_total=3' \
  'input_modes_total=3' 'checks_per_viewport=13' 'screenshots_total=3' 'readonly_verified=true'
