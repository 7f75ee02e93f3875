# Writes a text file into a C++ source as a char array:
#   cmake -DIN=file[;file...] -DOUT=file.cpp -DNAME=symbol [-DNAMESPACE=ns] -P embed_text.cmake
# Several files are written one after the other. The symbol is declared
# `extern const std::string_view NAME;` in NAMESPACE (korvanta::shell when
# not given).
if(NOT NAMESPACE)
  set(NAMESPACE korvanta::shell)
endif()
set(bytes)
foreach(in IN LISTS IN)
  file(READ ${in} part HEX)
  string(APPEND bytes "${part}")
endforeach()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
file(WRITE ${OUT}.tmp
  "// Generated from ${IN}: do not edit.\n#include <string_view>\n\nnamespace ${NAMESPACE} {\n"
  "namespace {\nconstexpr char kText[] = {${bytes}'\\0'};\n}  // namespace\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME}(kText, sizeof(kText) - 1);\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
