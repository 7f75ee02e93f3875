# The ThreadSanitizer tree (KVH_TSAN, scripts/lib/tsan-tree.sh): core and
# platform as every tree has them, the loopback transport as a library of its
# own (kvh_shell also embeds the page, staged through node, and its suite
# links every feature), and only the suites of the code that runs threads
# (tests/CMakeLists.txt, kvh_tsan_suite).
include(cmake/install_layout.cmake)

add_library(kvh_loopback STATIC src/shell/loopback_transport.cpp src/shell/loopback_server.cpp
            src/shell/event_queue.cpp)
target_include_directories(kvh_loopback PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kvh_loopback PUBLIC kvh_core)
kvh_precompiled_header(kvh_loopback)

# A race, a lock taken in two orders or a call that is not signal-safe in a
# handler ends the test at its first report, each frame named by file and
# line; races inside the system's libraries alone are left out
# (tests/tsan.supp).
find_program(KVH_LLVM_SYMBOLIZER llvm-symbolizer-19)
if(NOT KVH_LLVM_SYMBOLIZER)
  message(FATAL_ERROR "llvm-symbolizer-19 is missing (it names the frames of ThreadSanitizer's reports, which "
                      "its suppressions match): run scripts/setup, which installs llvm-19")
endif()
string(JOIN ":" KVH_TSAN_OPTIONS halt_on_error=1 second_deadlock_stack=1
       external_symbolizer_path=${KVH_LLVM_SYMBOLIZER} suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp)

# kvh_tsan_suite(NAME FILES pattern... LIBS l... [SKIP test...]): one test
# executable of the test files the patterns (globs under tests/) find, each
# case a CTest test with the label tsan, run with KVH_TSAN_OPTIONS; the cases
# SKIP names ("Suite.Case") are left out.
function(kvh_tsan_suite name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES;LIBS;SKIP")
  list(TRANSFORM arg_FILES PREPEND ${CMAKE_SOURCE_DIR}/tests/)
  file(GLOB sources CONFIGURE_DEPENDS ${arg_FILES})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} kvh_test_paths PkgConfig::HTTPLIB GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_precompile_headers(${name} REUSE_FROM kvh_test_paths)
  add_dependencies(${name} kvh_wsl_standin)
  set(filter "*")
  if(arg_SKIP)
    list(JOIN arg_SKIP ":" skipped)
    set(filter "*-${skipped}")
  endif()
  gtest_discover_tests(${name} TEST_FILTER "${filter}" DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS tsan ENVIRONMENT "TSAN_OPTIONS=${KVH_TSAN_OPTIONS}")
endfunction()

if(KVH_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  add_subdirectory(tests)
endif()
