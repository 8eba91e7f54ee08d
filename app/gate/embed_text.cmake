# Writes a C++ source that holds the bytes of one file: cmake -DIN=... -DOUT=... -DNAME=... -P
# The array keeps every byte (CRLF line ends too) and ends with a NUL that the size leaves out.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.\n#include <cstddef>\n\nnamespace tw::app::gate {\n\n"
"extern const char ${NAME}[] = {\n${bytes}'\\0'};\n"
"extern const std::size_t ${NAME}Size = ${size};\n\n}  // namespace tw::app::gate\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
