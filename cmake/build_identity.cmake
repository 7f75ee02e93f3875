# Writes the build's identity header (OUT) for src/core/build_info.cpp: the
# commit of the source tree (empty outside a git checkout) and the compile
# target. The file is rewritten only when its text changes, so a build
# without a new commit compiles nothing again.
set(commit "")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --verify HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
    set(commit "")
  endif()
endif()
string(TOLOWER "${TARGET_OS}" os)
string(TOLOWER "${TARGET_ARCH}" arch)
if(arch STREQUAL "amd64")
  set(arch "x86_64")
endif()
set(text "// Generated at build time by cmake/build_identity.cmake.
#pragma once
namespace korvanta::core::build_identity {
inline constexpr const char* kSourceCommit = \"${commit}\";
inline constexpr const char* kTargetOs = \"${os}\";
inline constexpr const char* kTargetArch = \"${arch}\";
}
")
file(CONFIGURE OUTPUT ${OUT}.new CONTENT "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
