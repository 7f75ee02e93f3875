# shellcheck shell=sh
# Starts a coding-agent tool from a login shell, once the person's profile
# has run (it only gives the tool its path):
#   sh -lc "$THIS" agent-tool MARKER FOLDER INPUT LIMIT NAMES TOOL [ARG...]
# in the absolute FOLDER, with only the variables NAMES (space-separated)
# as the shell holds them, PATH and NO_COLOR=1, its standard input from
# the file INPUT ("" for none), under timeout LIMIT ("" for none). MARKER is
# printed on both streams just before the tool starts: what the profile
# printed comes before it. A Windows FOLDER or INPUT is read through
# wslpath. Exits 125 when the folder or the input cannot be reached, 127
# when the tool is not on the path, and starts nothing then.
marker=$1 folder=$2 input=$3 limit=$4 names=$5 tool=$6
shift 6
IFS=' '
unalias -a 2>/dev/null
posix_path() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) wslpath -a -u "$1" ;;
  esac
}
folder=$(posix_path "$folder") || exit 125
case $folder in /*) ;; *) exit 125 ;; esac
if [ -n "$input" ]; then
  input=$(posix_path "$input") || exit 125
  [ -f "$input" ] && [ -r "$input" ] || exit 125
else
  input=/dev/null
fi
command cd -P -- "$folder" || exit 125
found=$(command -v -- "$tool") || exit 127
case $found in
  *=*) exit 127 ;;
  /*) ;;
  *) exit 127 ;;
esac
[ -x "$found" ] || exit 127
set -- "$found" "$@"
for name in $names; do
  eval "held=\${$name+x}"
  if [ -n "$held" ]; then eval "set -- \"$name=\${$name}\" \"\$@\""; fi
done
if [ -n "$limit" ]; then
  set -- timeout --signal=TERM --kill-after=5s "$limit" /usr/bin/env -i PATH="$PATH" NO_COLOR=1 "$@"
else
  set -- /usr/bin/env -i PATH="$PATH" NO_COLOR=1 "$@"
fi
printf '%s\n' "$marker"
printf '%s\n' "$marker" >&2
exec "$@" <"$input"
