# Writes the window's icons into a C++ source: each PNG of DIR named SIZE.png
# as a byte array, and korvanta::shell::window_icons() listing them in the
# order given (shell/app_context.hpp).
#   cmake -DDIR=folder -DSIZES=16;32;... -DOUT=file.cpp -P window_icons.cmake
set(arrays)
set(entries)
foreach(size IN LISTS SIZES)
  file(READ ${DIR}/${size}.png bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(APPEND arrays "constexpr std::uint8_t kIcon${size}[] = {${bytes}};\n")
  string(APPEND entries "        {${size}, kIcon${size}},\n")
endforeach()
file(WRITE ${OUT}.tmp
  "// Generated from the icon's PNGs: do not edit.\n#include \"shell/app_context.hpp\"\n\n"
  "namespace korvanta::shell {\nnamespace {\n${arrays}}  // namespace\n\n"
  "std::span<const WindowIcon> window_icons() {\n    static constexpr WindowIcon icons[] = {\n${entries}    };\n"
  "    return icons;\n}\n\n}  // namespace korvanta::shell\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
