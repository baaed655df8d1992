# Writes a C++ source that holds a file's bytes and returns them from
# EmbeddedResources(). Usage: cmake -DINPUT=router.res -DOUTPUT=x.cpp -P embed.cmake
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from the compiled resources at build time.
#include <span>

namespace {
const unsigned char kResources[${size}] = {
${bytes}
};
}  // namespace

std::span<const unsigned char> EmbeddedResources()
{
    return kResources;
}
")
