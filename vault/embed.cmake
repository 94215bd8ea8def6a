# cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P embed.cmake
# Turns a file into a byte array, so the program carries it byte for byte.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
file(WRITE "${OUT}.new"
  "// Generated from ${IN}; do not edit.\n#include <cstddef>\n"
  "namespace tarn::embedded {\n"
  "extern const char ${NAME}[] = {${body} 0};\n"
  "extern const std::size_t ${NAME}_size = ${size};\n"
  "}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
