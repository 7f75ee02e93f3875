# shellcheck shell=sh
if ! command -v bwrap >/dev/null 2>&1; then
  printf '%s\n' 'probe_error=bubblewrap_not_installed'
  exit 72
fi
host_user=$(readlink /proc/self/ns/user)
host_mnt=$(readlink /proc/self/ns/mnt)
host_net=$(readlink /proc/self/ns/net)
host_pid=$(readlink /proc/self/ns/pid)
printf 'backend_version=%s\n' "$(bwrap --version | head -n 1)"
set -- "$@" --bind "$PWD" /workspace --chdir /workspace --setenv HOME /tmp --setenv PATH /usr/bin
# shellcheck disable=SC2016 # the sandbox's script, expanded by the shell inside the sandbox
inner='set -eu
test "$(cat canary-input.txt)" = trialworks-public-canary-v1
test ! -e /etc/passwd
test ! -e /home
test ! -e /mnt
printf %s trialworks-isolation-ok > canary-output.txt
printf "%s\n" marker=trialworks-isolation-ok
printf "inside_user=%s\n" "$(readlink /proc/self/ns/user)"
printf "inside_mnt=%s\n" "$(readlink /proc/self/ns/mnt)"
printf "inside_net=%s\n" "$(readlink /proc/self/ns/net)"
printf "inside_pid=%s\n" "$(readlink /proc/self/ns/pid)"
printf "%s\n" host_root_hidden=true'
# What bubblewrap says goes to standard error: the kernel's refusal is read there.
if ! inner_output=$(run_bounded bwrap "$@" -- /usr/bin/sh -c "$inner"); then
  printf '%s\n' 'probe_error=bubblewrap_canary_failed'
  exit 73
fi
printf 'host_user=%s\nhost_mnt=%s\nhost_net=%s\nhost_pid=%s\n' "$host_user" "$host_mnt" "$host_net" "$host_pid"
printf '%s\n' "$inner_output"
