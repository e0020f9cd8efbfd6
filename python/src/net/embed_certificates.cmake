# Turns a PEM bundle into a C++ source holding it as a byte array.
file(READ ${INPUT} pem HEX)
string(LENGTH "${pem}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${pem}")
math(EXPR size "${hex_length} / 2")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}; do not edit.\n#include <cstddef>\nnamespace tolvan::net {\nextern const unsigned char kRootCertificatesPem[] = {${bytes} 0x00};\nextern const std::size_t kRootCertificatesPemSize = ${size};\n}  // namespace tolvan::net\n")
