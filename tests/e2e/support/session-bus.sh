# shellcheck shell=bash
# Sourced by a desktop-window test, as `source .../session-bus.sh "$0" "$@"`:
# runs the test again on a session bus of its own and exits with its status;
# in that run it only sets `bus` to the bus's address. The bus's services
# keep their sockets in a runtime folder of this test's own: without one the
# accessibility bus takes ~/.cache/at-spi/bus, which the other desktop
# tests' buses would replace under it.
if [ -z "${KVH_IN_BUS:-}" ]; then
  runtime=$(mktemp -d)
  set +e
  KVH_IN_BUS=1 XDG_RUNTIME_DIR=$runtime dbus-run-session -- "$@"
  status=$?
  rm -rf "$runtime"
  exit "$status"
fi
# shellcheck disable=SC2034 # read by the test that sources this
bus=$DBUS_SESSION_BUS_ADDRESS
