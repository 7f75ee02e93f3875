# shellcheck shell=sh
if ! command -v bwrap >/dev/null 2>&1; then
  exit 72
fi
set -- "$@" --bind "$PWD/workspace" /workspace --chdir /workspace --setenv HOME /tmp --setenv PATH /usr/bin
# shellcheck disable=SC2016 # the sandbox's script, expanded by the shell inside the sandbox
inner='set -eu
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
seed=$(cat /workspace/.korvanta-pilot-input)
case "$seed" in
  "" | *[!0-9]*) exit 81 ;;
esac
printf "\n/* trialworks-reference-pilot-v1:%s */\n" "$seed" >> /workspace/game.js
printf "trialworks-reference-pilot-v1:%s\n" "$seed" > /workspace/.korvanta-worker-result
printf "%s\n" worker_marker=trialworks-reference-worker-ok'
run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"
sandbox_left workspace/.korvanta-worker-result
