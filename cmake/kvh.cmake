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

# kvh_fuzz_hooks(NAME): with KVH_FUZZ, NAME's code carries the fuzzer's
# coverage hooks (the libraries the fuzz targets read, and the targets).
function(kvh_fuzz_hooks name)
  if(KVH_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

option(KVH_BATCH_SOURCES "Compile each library and suite in batches of sources" ON)
# 16: a cold build of the test tree takes a quarter less CPU than with 8
# (each batch instantiates and compiles the same templates once), and a
# two-core build still has batches enough to keep both cores busy.
set(KVH_BATCH_SIZE 16 CACHE STRING "Sources per batch")

# kvh_batched_sources(OUT TARGET ROOT SOURCES...): the sources to compile,
# KVH_BATCH_SIZE at a time, each batch a generated file that includes them by
# their path under ROOT (a folder of the include path), so the batch is the
# same in every checkout. CMake's own unity build includes absolute paths.
# Sources listed in KVH_COMPILED_ALONE (paths under the source folder; files
# whose file-local names clash with another's) are compiled on their own.
function(kvh_batched_sources out target root)
  if(NOT KVH_BATCH_SOURCES)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(result)
  set(batch)
  set(count 0)
  set(index 0)
  list(APPEND ARGN KVH_END)
  foreach(source ${ARGN})
    if(NOT source STREQUAL "KVH_END")
      file(RELATIVE_PATH from_top ${CMAKE_SOURCE_DIR} ${source})
      if(from_top IN_LIST KVH_COMPILED_ALONE)
        list(APPEND result ${source})
        continue()
      endif()
      file(RELATIVE_PATH from_root ${root} ${source})
      string(APPEND batch "#include \"${from_root}\"\n")
      math(EXPR count "${count} + 1")
    endif()
    if(count GREATER 0 AND (count EQUAL KVH_BATCH_SIZE OR source STREQUAL "KVH_END"))
      set(file ${CMAKE_BINARY_DIR}/batches/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "${batch}" @ONLY)
      list(APPEND result ${file})
      set(batch)
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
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
  kvh_batched_sources(sources ${name} ${CMAKE_SOURCE_DIR}/src ${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  kvh_fuzz_hooks(${name})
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

# kvh_embed_texts(TARGET NAMESPACE DIR FILE=SYMBOL...): each FILE of DIR (a
# path under the source folder) embedded as the string view SYMBOL of
# NAMESPACE and compiled into TARGET (cmake/embed_text.cmake). FILE may be
# several files joined by "+", embedded one after the other.
function(kvh_embed_texts target namespace dir)
  foreach(asset ${ARGN})
    string(REPLACE "=" ";" asset ${asset})
    list(GET asset 0 asset_files)
    list(GET asset 1 asset_name)
    string(REPLACE "+" ";" asset_in ${asset_files})
    list(TRANSFORM asset_in PREPEND ${CMAKE_SOURCE_DIR}/${dir}/)
    set(asset_out ${CMAKE_BINARY_DIR}/generated/${target}/${asset_name}.cpp)
    add_custom_command(
      OUTPUT ${asset_out}
      COMMAND ${CMAKE_COMMAND} "-DIN=${asset_in}" -DOUT=${asset_out} -DNAME=${asset_name}
              -DNAMESPACE=${namespace} -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
      DEPENDS ${asset_in} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
      COMMENT "Embedding ${asset_files}"
      VERBATIM)
    target_sources(${target} PRIVATE ${asset_out})
    set_source_files_properties(${asset_out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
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
# KVH_SOURCE_DIR and KVH_BIN_DIR name the source and binary folders: through
# the suites' precompiled header, whose names are defined in kvh_test_paths
# alone, so that no other object holds the checkout's path. A file that needs
# them as literals (one joining KVH_SOURCE_DIR to a literal at compile time,
# or any user in the GTK suite, which has the GTK library's header) gets the
# literals and is compiled on its own.
function(kvh_test_suite name dir label)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  if("kvh_shell_gtk" IN_LIST ARGN)
    set(gtk TRUE)
    set(literal_use "KVH_(SOURCE|BIN)_DIR")
  else()
    set(gtk FALSE)
    set(literal_use "KVH_SOURCE_DIR \"")
  endif()
  set(literal)
  foreach(source ${sources})
    file(STRINGS ${source} found REGEX "${literal_use}")
    if(found)
      list(APPEND literal ${source})
    endif()
  endforeach()
  set(batched ${sources})
  if(literal)
    list(REMOVE_ITEM batched ${literal})
    set_source_files_properties(${literal} PROPERTIES COMPILE_DEFINITIONS
      "KVH_SOURCE_DIR=\"${CMAKE_SOURCE_DIR}\";KVH_BIN_DIR=\"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\"")
  endif()
  kvh_batched_sources(batched ${name} ${CMAKE_SOURCE_DIR}/tests ${batched})
  add_executable(${name} ${batched} ${literal})
  target_link_libraries(${name} PRIVATE ${ARGN} PkgConfig::HTTPLIB GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(gtk)
    # The GTK flags (-pthread) differ from the core's: the GTK library's header.
    target_precompile_headers(${name} REUSE_FROM kvh_shell_gtk)
  else()
    target_link_libraries(${name} PRIVATE kvh_test_paths)
    target_precompile_headers(${name} REUSE_FROM kvh_test_paths)
    if(literal)
      set_source_files_properties(${literal} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endif()
  add_dependencies(${name} kvh_wsl_standin)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
