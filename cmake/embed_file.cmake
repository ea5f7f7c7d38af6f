# Writes OUTPUT: a C++ file holding the bytes of INPUT as tavrolin_embedded_<NAME>.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _arr "${_hex}")
file(WRITE ${OUTPUT} "#include <string_view>\nstatic const unsigned char data_[] = {${_arr}0};\nextern const std::string_view tavrolin_embedded_${NAME};\nconst std::string_view tavrolin_embedded_${NAME}(reinterpret_cast<const char*>(data_), ${_bytes});\n")
