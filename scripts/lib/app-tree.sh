# shellcheck shell=bash
# Sourced by scripts/run, scripts/try-agents and scripts/package: the
# application's Release tree, without the suites and the benchmarks.
#   configure_app_tree ROOT [TREE]   configures TREE (ROOT/build/app) quietly
# The tree is built with the distribution's hardening flags as dpkg-buildflags
# gives them (with bindnow): _FORTIFY_SOURCE, the stack protector, relro and
# -z now. Its -g, -O2 and source path maps are left out: Release sets the
# optimisation, the package is stripped, and the path maps the project sets
# itself keep ccache's hits across checkouts.
configure_app_tree() {
  local cppflags cflags cxxflags ldflags
  local -x DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
  local -x DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  cflags=$(dpkg-buildflags --get CFLAGS)
  cxxflags=$(dpkg-buildflags --get CXXFLAGS)
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S "$1" -B "${2:-$1/build/app}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVH_TESTS=OFF \
    "-DCMAKE_C_FLAGS=$cppflags $cflags" "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
}
