# shellcheck shell=bash
# Sourced first by a desktop-window test: runs the script again inside a
# private network namespace with the loopback up, so that the application's
# fixed ports (Ollama's 11434) are the test's alone and nothing else that
# listens on this machine answers it; with a private /tmp/.X11-unix, since
# X servers of other namespaces would take the same display socket files.
#   source support/netns.sh "$0" "$@"
if [ -z "${KVH_IN_NETNS:-}" ]; then
  if ! unshare -rnm true 2>/dev/null; then
    echo "$(basename "$1"): cannot make a private network namespace here (unshare -rnm)" >&2
    exit 1
  fi
  mkdir -p /tmp/.X11-unix
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  KVH_IN_NETNS=1 exec unshare -rnm sh -c \
    'ip link set lo up && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && exec "$0" "$@"' "$@"
fi
