# shellcheck shell=sh
# The opening of both evaluators of a submission (visible-evaluator.sh and
# candidate-static-evaluator.sh), embedded before each: no bubblewrap ends
# the run with status 72; the submission read-only at /submission, the
# evaluation folder writable at /evaluation; $sandbox_checks, the first
# lines of the evaluator's script inside the sandbox, which checks the
# sandbox's shape.
if ! command -v bwrap >/dev/null 2>&1; then
  exit 72
fi
set -- "$@" --ro-bind "$PWD/workspace" /submission --bind "$PWD/evaluation" /evaluation --chdir /evaluation
set -- "$@" --setenv HOME /tmp --setenv PATH /usr/bin
# shellcheck disable=SC2034 # read by the evaluator embedded after this file
sandbox_checks='set -eu
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
'
