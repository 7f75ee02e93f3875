# kvh_library(NAME DIR): a static library of every .cpp under DIR (the Linux
# folder included), with the shared precompiled header.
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
  target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/pch.hpp)
endfunction()

# kvh_test_suite(NAME DIR LABEL LIBS...): one test executable of every
# *_test.cpp under DIR.
function(kvh_test_suite name dir label)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KVH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KVH_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  if("kvh_shell_gtk" IN_LIST ARGN)
    # The GTK flags (-pthread) differ from the core's: a header of its own.
    target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src/pch.hpp)
  else()
    target_precompile_headers(${name} REUSE_FROM kvh_core)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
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
