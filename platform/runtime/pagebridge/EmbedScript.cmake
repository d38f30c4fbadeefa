# Writes a C++ file whose function returns the bytes of a text file, NUL-terminated.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<header to include>
#         -DNAMESPACE=<namespace> -DFUNCTION=<name> -P EmbedScript.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
set(lines "")
set(offset 0)
# 24 bytes a line.
while(offset LESS length)
  string(SUBSTRING "${hex}" ${offset} 48 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," chunk "${chunk}")
  string(APPEND lines "    ${chunk}\n")
  math(EXPR offset "${offset} + 48")
endwhile()
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Made by EmbedScript.cmake from ${source} at build time; edit ${source}.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
constexpr unsigned char kBytes[] = {
${lines}    0x00};
}  // namespace

const char* ${FUNCTION}() {
  return reinterpret_cast<const char*>(kBytes);
}

}  // namespace ${NAMESPACE}
")
# Unchanged output keeps its time stamp, so nothing is rebuilt for nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
