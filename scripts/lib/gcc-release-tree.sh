# shellcheck shell=bash
# Sourced by scripts/test: the GCC tree, build/gcc-release. GCC 12 in
# Release, as scripts/run builds the application, with the suites, the
# application, the page host and the test doubles; no sanitizer, no fuzz
# targets, no benchmarks.
#   configure_gcc_release_tree ROOT   configures ROOT/build/gcc-release (quietly)
configure_gcc_release_tree() {
  local tree="$1/build/gcc-release" cxx
  # A tree configured by another compiler is configured afresh.
  if [ -f "$tree/CMakeCache.txt" ]; then
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$tree/CMakeCache.txt")
    if [ "$(basename "$cxx")" != g++-12 ]; then
      rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
    fi
  fi
  CC=gcc-12 CXX=g++-12 cmake -S "$1" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKVH_TESTS=ON -DKVH_BENCH=OFF -DKVH_SANITIZE=OFF -DKVH_FUZZ=OFF >/dev/null
}
