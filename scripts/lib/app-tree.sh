# shellcheck shell=bash
# Sourced by scripts/run, scripts/try-agents and scripts/package: the
# application's Release tree, without the suites and the benchmarks.
#   configure_app_tree ROOT [TREE]   configures TREE (ROOT/build/app) quietly
configure_app_tree() {
  cmake -S "$1" -B "${2:-$1/build/app}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVH_TESTS=OFF >/dev/null
}
