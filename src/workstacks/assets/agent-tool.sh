# shellcheck shell=sh
# Starts a coding-agent tool from a login shell, once the person's profile
# has run (it only gives the tool its path):
#   sh -lc "$THIS" agent-tool MARKER FOLDER INPUT LIMIT NAMES LOCATIONS WITHIN MASK FILES TOOL [ARG...]
# in the absolute FOLDER, with only the variables NAMES (space-separated)
# as the shell holds them, the location settings LOCATIONS whose value is
# an absolute path with no "." or ".." part (outside FOLDER, links followed
# as far as the path exists, when WITHIN is not ""; the others not at
# all), PATH and NO_COLOR=1, its standard input from
# the file INPUT ("" for none), under /usr/bin/timeout LIMIT ("" for none),
# with the caller's umask MASK (octal) and soft open-file limit FILES (a
# number or "unlimited", no higher than the shell's hard limit), as the
# tool has them when the caller starts it itself; "" or a failure to set
# one leaves the shell's.
# Only the absolute entries of the path are searched, for the tool and by
# it. MARKER is printed on a line of its own on both streams just before
# the tool starts: what the profile printed comes before it. A Windows
# FOLDER or INPUT is read through wslpath. Exits 125 when the folder or the
# input cannot be reached, 127 when the tool (or timeout) is not there, and
# starts nothing then; its own exit first prints MARKER-CODE on a line of
# its own on standard output (a profile's exit with that code does not).
# What the profile defined as functions or aliases stands for none of the
# commands used here.
unalias -a 2>/dev/null
unset -f command printf timeout wslpath cd test env umask ulimit 2>/dev/null
marker=$1 folder=$2 input=$3 limit=$4 names=$5 locations=$6 within=$7 mask=$8 files=$9 tool=${10}
shift 10
IFS=' '
kept=
rest=${PATH-}:
while [ -n "$rest" ]; do
  entry=${rest%%:*}
  rest=${rest#*:}
  case $entry in /*) kept=${kept:+$kept:}$entry ;; esac
done
PATH=$kept
refuse() {
  command printf '\n%s-%s\n' "$marker" "$1"
  exit "$1"
}
# The soft open-file limit $1, down to the hard one where that is lower.
open_files() {
  case $1 in unlimited) ;; '' | *[!0-9]*) return 0 ;; esac
  hard=$(command ulimit -H -n 2>/dev/null) || return 0
  case $hard in
    unlimited) ;;
    '' | *[!0-9]*) return 0 ;;
    *) if [ "$1" = unlimited ] || [ "$1" -gt "$hard" ]; then set -- "$hard"; fi ;;
  esac
  command ulimit -S -n "$1" 2>/dev/null || :
}
# The absolute path $1 with its longest existing folder's links followed,
# the rest as it is written.
physical() {
  head=$1 tail=
  while [ -n "$head" ] && [ ! -d "$head" ]; do
    tail=/${head##*/}$tail
    head=${head%/*}
  done
  head=$(command cd -P -- "${head:-/}" 2>/dev/null && command pwd -P && command printf x) || return 1
  head=${head%?x}
  command printf '%s' "${head%/}$tail"
}
# Whether the location setting $1 is taken: absolute, no "." or "..",
# outside $workspace where there is one.
location_taken() {
  case $1 in /*) ;; *) return 1 ;; esac
  case $1/ in */./* | */../*) return 1 ;; esac
  [ -n "$workspace" ] || return 0
  place=$(physical "$1") || return 1
  case ${place%/}/ in "${workspace%/}"/*) return 1 ;; esac
  return 0
}
posix_path() {
  case $1 in
    /*) command printf '%s' "$1" ;;
    *) command wslpath -a -u "$1" ;;
  esac
}
folder=$(posix_path "$folder") || refuse 125
case $folder in /*) ;; *) refuse 125 ;; esac
if [ -n "$input" ]; then
  input=$(posix_path "$input") || refuse 125
  if [ ! -f "$input" ] || [ ! -r "$input" ]; then refuse 125; fi
else
  input=/dev/null
fi
command cd -P -- "$folder" || refuse 125
# cd -P leaves PWD the folder's physical path.
workspace=
if [ -n "$within" ]; then workspace=$PWD; fi
# No absolute entry: nothing is searched (an empty path is the current
# folder to some shells).
[ -n "$PATH" ] || refuse 127
found=$(command -v -- "$tool") || refuse 127
case $found in
  /*) ;;
  *) refuse 127 ;;
esac
if [ ! -f "$found" ] || [ ! -x "$found" ]; then refuse 127; fi
# env takes every NAME=VALUE before the command: a tool whose path holds
# "=" starts through sh, by its path.
# shellcheck disable=SC2016 # expanded by that sh
set -- /bin/sh -c 'exec "$0" "$@"' "$found" "$@"
for name in $names; do
  eval "held=\${$name+x}"
  if [ -n "$held" ]; then eval "set -- \"$name=\${$name}\" \"\$@\""; fi
done
for name in $locations; do
  eval "held=\${$name+x} value=\${$name-}"
  # shellcheck disable=SC2154 # value is set by the eval above
  if [ -n "$held" ] && location_taken "$value"; then set -- "$name=$value" "$@"; fi
done
set -- /usr/bin/env -i PATH="$PATH" NO_COLOR=1 "$@"
if [ -n "$limit" ]; then
  [ -x /usr/bin/timeout ] || refuse 127
  set -- /usr/bin/timeout --signal=TERM --kill-after=5s "$limit" "$@"
fi
case $mask in '' | *[!0-7]*) ;; *) command umask "$mask" 2>/dev/null || : ;; esac
open_files "$files"
command printf '\n%s\n' "$marker"
command printf '\n%s\n' "$marker" >&2
exec "$@" <"$input"
