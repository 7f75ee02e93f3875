# The first library that compiles sources builds the precompiled header; every
# later target with the same compile flags reuses it (REUSE_FROM). The header is
# named through the include path (<pch.hpp>), so the generated wrapper holds no
# absolute path and ccache finds it again from another checkout.
function(kvh_precompiled_header name)
  get_property(donor GLOBAL PROPERTY KVH_PCH_DONOR)
  if(donor)
    target_precompile_headers(${name} REUSE_FROM ${donor})
  else()
    target_precompile_headers(${name} PRIVATE "<pch.hpp>")
    set_property(GLOBAL PROPERTY KVH_PCH_DONOR ${name})
  endif()
endfunction()

# kvh_library(NAME DIR): a static library of every .cpp under DIR (the Linux
# folder included), with the shared precompiled header; an interface library
# while DIR has no sources.
function(kvh_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(wsl_standin|gtk)/")
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  kvh_precompiled_header(${name})
endfunction()

# kvh_link(NAME DEPS...): links a library made by kvh_library, whether it
# has sources yet or is still an interface library.
function(kvh_link name)
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# kvh_area(NAME [DEPS AREA...]): one feature area in one line. Its library
# kvh_NAME of src/NAME linked to kvh_AREA for each dependency, its link into
# the command table library (kvh_app, which must exist), and its test suite
# NAME_tests of tests/NAME/*_test.cpp with the CTest label NAME (made by
# tests/CMakeLists.txt from the KVH_AREAS list).
function(kvh_area name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPS")
  kvh_library(kvh_${name} src/${name})
  list(TRANSFORM arg_DEPS PREPEND kvh_)
  if(arg_DEPS)
    kvh_link(kvh_${name} ${arg_DEPS})
  endif()
  target_link_libraries(kvh_app PUBLIC kvh_${name})
  set_property(GLOBAL APPEND PROPERTY KVH_AREAS ${name})
endfunction()

# kvh_test_suite(NAME DIR LABEL LIBS...): one test executable of every
# *_test.cpp under DIR, each test case a CTest test with the label LABEL.
function(kvh_test_suite name dir label)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} PkgConfig::HTTPLIB GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if("kvh_shell_gtk" IN_LIST ARGN)
    # The GTK flags (-pthread) differ from the core's: the GTK library's header.
    target_precompile_headers(${name} REUSE_FROM kvh_shell_gtk)
    target_compile_definitions(${name} PRIVATE
      KVH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KVH_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  else()
    # The suites' header declares KVH_SOURCE_DIR and KVH_BIN_DIR, defined in
    # kvh_test_paths alone, so no other object holds the checkout's path.
    target_link_libraries(${name} PRIVATE kvh_test_paths)
    target_precompile_headers(${name} REUSE_FROM kvh_test_paths)
    # A file that joins KVH_SOURCE_DIR to a literal at compile time gets the
    # literals instead, and so goes without the header.
    foreach(source ${sources})
      file(STRINGS ${source} joined REGEX "KVH_SOURCE_DIR \"")
      if(joined)
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON COMPILE_DEFINITIONS
          "KVH_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";KVH_BIN_DIR=\"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\"")
      endif()
    endforeach()
  endif()
  add_dependencies(${name} kvh_wsl_standin)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
