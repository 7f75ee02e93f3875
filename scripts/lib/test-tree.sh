# shellcheck shell=bash
# Sourced by scripts/test and scripts/fuzz: the one test tree, build/test.
# clang 19, Debug, AddressSanitizer and UndefinedBehaviorSanitizer for
# everything; the libraries the fuzz targets read carry libFuzzer's coverage
# hooks, and the fuzz targets are built beside the suites, the application,
# the page host and the test doubles.
#   configure_test_tree ROOT   configures ROOT/build/test (quietly)
configure_test_tree() {
  local tree="$1/build/test" cxx
  # A tree configured by another compiler is configured afresh.
  if [ -f "$tree/CMakeCache.txt" ]; then
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$tree/CMakeCache.txt")
    if [ "$(basename "$cxx")" != clang++-19 ]; then
      rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
    fi
  fi
  CC=clang-19 CXX=clang++-19 cmake -S "$1" -B "$tree" -G Ninja -DKVH_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
}
