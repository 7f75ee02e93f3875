# shellcheck shell=sh
# run_bounded COMMAND...: runs COMMAND in a cgroup scope of the person's
# session with the task and memory ceilings where the user's service manager
# makes one, inside a user and process namespace of its own where one can be
# made, under the watch (sandbox-watch.bash) and the data ceiling. The lines
# before this one set the watch's text and the bounds: sandbox_watch,
# sandbox_task_bound, sandbox_task_ceiling, sandbox_memory_bound_kb,
# sandbox_data_ceiling_kb, sandbox_memory_ceiling (bytes) and
# sandbox_bound_status. The watch's bash reads no start-up file: BASH_ENV
# and ENV are removed, and privileged mode (-p) leaves the functions,
# SHELLOPTS, BASHOPTS, CDPATH and GLOBIGNORE of the environment alone.
# shellcheck disable=SC2154 # the watch and the bounds are set by the lines before this script
run_bounded() {
  set -- env -u BASH_ENV -u ENV bash -p -c "$sandbox_watch" sandbox-watch "$sandbox_task_bound" "$sandbox_task_ceiling" \
    "$sandbox_memory_bound_kb" "$sandbox_data_ceiling_kb" "$sandbox_bound_status" "$@"
  if unshare --user --map-root-user --pid --fork --kill-child --mount-proc true >/dev/null 2>&1; then
    set -- unshare --user --map-root-user --pid --fork --kill-child --mount-proc "$@"
  fi
  if command -v systemd-run >/dev/null 2>&1 &&
      systemd-run --user --scope --quiet --collect true >/dev/null 2>&1; then
    set -- systemd-run --user --scope --quiet --collect -p "TasksMax=$sandbox_task_ceiling" \
      -p "MemoryMax=$sandbox_memory_ceiling" -p MemorySwapMax=0 "$@"
  fi
  "$@"
}
# sandbox_left FILE: FILE, which the sandbox writes, is there after it
# ended with status 0; else the script ends with sandbox_ran_nothing_status
# and "sandbox_ran_nothing" as its last line of standard error: a bubblewrap
# that ran nothing.
# shellcheck disable=SC2154 # the status is set by the lines before this script
sandbox_left() {
  if [ ! -f "$1" ]; then
    printf '%s\n' sandbox_ran_nothing >&2
    exit "$sandbox_ran_nothing_status"
  fi
}
