# Writes OUTPUT, a C++ source whose function `zev::FUNCTION()` returns the bytes of INPUT, NUL-terminated, and
# whose comment names HEADER, the header that declares the function. Run as `cmake -P` by a build step, so a
# file of the tree is built into the program as it stands in the tree, byte for byte.
foreach(var INPUT OUTPUT FUNCTION HEADER)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "EmbedText.cmake needs -D${var}=...")
    endif()
endforeach()

file(READ "${INPUT}" bytes HEX)
# Sixteen bytes to a line of the array.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new" "// Generated at build time from ${name}; edit that file, not this one.
#include \"${HEADER}\"

namespace zev {

namespace {

const unsigned char kBytes[] = {
    ${bytes}0x00
};

} // namespace

const char* ${FUNCTION}()
{
    return reinterpret_cast<const char*>(kBytes);
}

} // namespace zev
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
