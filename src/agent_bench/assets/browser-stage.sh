# shellcheck shell=sh
# The checks and copies both browser evaluations make inside the sandbox
# before the browser starts: the sandbox's shape, the submission's four
# files, the instrumented copy of the page and the submission digest.
# Each check that fails names itself on standard error ("<tag>_error=
# check_failed_<name>") and ends the script with status 94. Then the
# browser's start, shared by both (run_browser).
# shellcheck disable=SC2016,SC2034 # lines of the sandbox's script, read by browser-evaluation.sh
stage='check() {
  check_name=$1
  shift
  if ! "$@"; then
    printf "%s\n" "${error_tag}_error=check_failed_$check_name" >&2
    exit 94
  fi
}
# What the browser said: the end of its log, without the lines of a
# sandbox that has no bus and no font configuration.
browser_said() {
  grep -v -e dbus -e Fontconfig "$1" 2>/dev/null | tail -c 1200 || :
}
# A missing pass mark in /evaluation/LABEL.dom says what the controller
# wrote instead: its error and the last stage it reached, attributes of the
# root named from $marks.
pass_mark_missing() {
  printf "%s\n" "${error_tag}_error=check_failed_pass_mark_$1" >&2
  for what in error stage; do
    grep -o "$marks-$what=\"[^\"]*\"" "/evaluation/$1.dom" | head -n 1 >&2 || :
  done
  exit 94
}
# Runs the browser on URL in a window of WIDTH x HEIGHT (any further
# arguments go to the browser), its DOM written to /evaluation/LABEL.dom and
# its log to /tmp/LABEL.log, and leaves its status in $status. A browser
# that died at start (a signal, or no page or asked-for screenshot written)
# is started once more, its line in browser-retries.log; a page that fails
# a check never is.
run_browser() {
  label=$1
  width=$2
  height=$3
  url=$4
  shift 4
  shot=
  for arg do
    case $arg in --screenshot=*) shot=${arg#--screenshot=} ;; esac
  done
  attempt=1
  while :; do
    rm -rf "/evaluation/$label.dom" ${shot:+"$shot"} "/tmp/browser-profile-$label"
    status=0
    # A kiosk window on a screen of the viewport size gives the page exactly
    # that viewport; a plain headless window loses its height to the browser
    # frame and is never narrower than 500 pixels.
    "$BROWSER_EXEC" --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --disable-background-networking \
      --disable-component-update --disable-default-apps --disable-domain-reliability --disable-extensions \
      --disable-sync --metrics-recording-only --no-first-run --no-default-browser-check \
      --renderer-process-limit=2 --js-flags=--max-old-space-size=256 "--user-data-dir=/tmp/browser-profile-$label" \
      "--window-size=$width,$height" --kiosk "--screen-info={0,0 ${width}x${height}}" --force-device-scale-factor=1 \
      --virtual-time-budget=12000 --run-all-compositor-stages-before-draw "$@" --dump-dom "$url" \
      >"/evaluation/$label.dom" 2>"/tmp/$label.log" || status=$?
    if [ "$attempt" = 1 ] && { [ "$status" -gt 128 ] || [ ! -s "/evaluation/$label.dom" ] ||
        { [ -n "$shot" ] && [ ! -s "$shot" ]; }; }; then
      { printf "%s\n" "viewport=$label status=$status"; browser_said "/tmp/$label.log"; } >>/evaluation/browser-retries.log
      attempt=2
      continue
    fi
    return 0
  done
}
check no_passwd test ! -e /etc/passwd
check no_home test ! -e /home
check no_mnt test ! -e /mnt
[ "$check_root" = no ] || check no_root test ! -e /root
check four_files test "$(find /submission -mindepth 1 -maxdepth 1 -type f | wc -l)" -eq 4
check only_files test "$(find /submission -mindepth 1 -maxdepth 1 ! -type f | wc -l)" -eq 0
check browser_folder mkdir /evaluation/browser
for name in index.html styles.css game.js; do
  check "copy_$name" cp "/submission/$name" "/evaluation/browser/$name"
done
check copy_controller cp "/evaluation/$prelude" "/evaluation/$controller" /evaluation/browser/
# The prelude goes right after a leading doctype, so the page keeps the mode
# it declares; the bytes of the page are kept as they are.
page=/submission/index.html
doctype=$(head -c 1024 "$page" | tr "\000\t\r\n\f" "?????" |
  sed -n "s/^\(\(\xef\xbb\xbf\)\{0,1\} *<![Dd][Oo][Cc][Tt][Yy][Pp][Ee][^>]*>\).*/\1/p")
{
  head -c "${#doctype}" "$page"
  [ -z "$doctype" ] || printf "\n"
  printf "%s\n" "<script src=\"$prelude\"></script>"
  tail -c "+$((${#doctype} + 1))" "$page"
  printf "%s\n" "<script src=\"$controller\"></script>"
} >/evaluation/browser/index.instrumented.html
mv /evaluation/browser/index.instrumented.html /evaluation/browser/index.html
lines=
for name in .korvanta-run-contract.json game.js index.html styles.css; do
  sum=$(sha256sum "/submission/$name")
  lines="$lines$name:${sum%% *}
"
done
sum=$(printf "%s" "$lines" | sha256sum)
printf "%s\n" "${sum%% *}" >"$digest_file"
'
