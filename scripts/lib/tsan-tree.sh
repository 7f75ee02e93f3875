# shellcheck shell=bash
# Sourced by scripts/test: the ThreadSanitizer tree, build/tsan. clang 19,
# Debug at -O1, ThreadSanitizer alone, of core, platform and the loopback
# transport with the suites of the code that runs threads (cmake/tsan.cmake);
# no application, no feature, no benchmark.
#   configure_tsan_tree ROOT   configures ROOT/build/tsan (quietly)
configure_tsan_tree() {
  local tree="$1/build/tsan" cxx
  # A tree configured by another compiler is configured afresh.
  if [ -f "$tree/CMakeCache.txt" ]; then
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$tree/CMakeCache.txt")
    if [ "$(basename "$cxx")" != clang++-19 ]; then
      rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
    fi
  fi
  CC=clang-19 CXX=clang++-19 cmake -S "$1" -B "$tree" -G Ninja -DKVH_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
    -DKVH_TESTS=ON -DKVH_SANITIZE=OFF -DKVH_FUZZ=OFF >/dev/null
}
