# shellcheck shell=bash
# The watch of a sandboxed run, started by run_bounded (bounded-run.sh):
#   bash -p -c WATCH sandbox-watch TASK_BOUND TASK_CEILING MEMORY_BOUND_KB DATA_CEILING_KB BOUND_STATUS COMMAND...
# A run stopped at a bound ends with BOUND_STATUS and a last line of
# standard error that names the bound; the command's own BOUND_STATUS
# becomes 1.
# It runs as the first process of the run's own process namespace, whose
# /proc it sees alone: tasks are counted from /proc, memory is the sum of
# resident anonymous and shared memory (what a program that allocates grows;
# the mapped files of the programs are left out, and reading it does not walk
# every mapping as proportional sizes would). It never starts a process
# while it watches, so a full namespace cannot stall it, and the kernel's
# task ceiling sits far above the bound it looks for. Outside such a
# namespace it only sets the kernel limits and runs the command.
task_bound=$1
task_ceiling=$2
memory_bound_kb=$3
ulimit -d "$4"
bound_status=$5
shift 5
# Process 1 is the first process of a process namespace: anywhere else the
# run has no namespace of its own to watch.
if [ "$$" != 1 ]; then
  if command -v ps >/dev/null 2>&1; then
    mine=$(ps -U "$(id -u)" -L -o lwp= | wc -l)
    ulimit -u $((mine + task_bound))
  fi
  exec "$@"
fi
echo "$task_ceiling" >/proc/sys/kernel/pid_max 2>/dev/null || :
"$@" &
child=$!
# A pipe held open for reading and writing, which nothing ever writes to:
# `read -t 0.1 -u 3` on it below waits a tenth of a second without starting
# a process, as sleep would.
exec 3<> <(:)
bound=
while kill -0 "$child" 2>/dev/null; do
  set -- /proc/[0-9]*/task/[0-9]*
  if [ "$#" -gt "$task_bound" ]; then bound=processes; break; fi
  kb=0
  n=0
  for f in /proc/[0-9]*/status; do
    # A tree growing while its memory is summed is counted again every 64
    # processes, long before it can reach the kernel ceiling.
    n=$((n + 1))
    if [ $((n % 64)) = 0 ]; then
      set -- /proc/[0-9]*/task/[0-9]*
      if [ "$#" -gt "$task_bound" ]; then bound=processes; break; fi
    fi
    while read -r key value rest; do
      case $key in
        RssAnon:) kb=$((kb + value)) ;;
        RssShmem:) kb=$((kb + value)); break ;;
      esac
    done 2>/dev/null <"$f"
  done
  [ -z "$bound" ] || break
  if [ "$kb" -gt "$memory_bound_kb" ]; then bound=memory; break; fi
  read -r -t 0.1 -u 3 rest || :
done
if [ -n "$bound" ]; then
  kill -KILL -1 2>/dev/null
  printf "sandbox_bound=%s\n" "$bound" >&2
  exit "$bound_status"
fi
status=0
wait "$child" || status=$?
[ "$status" != "$bound_status" ] || status=1
exit "$status"
