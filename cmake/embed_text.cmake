# Writes a C++ header that holds the bytes of one file as a std::string_view, so that a file kept
# in its own format (a page that opens in a browser, say) is compiled into the program unchanged.
# Every byte is written as an escape: no raw-string delimiter, line ending or encoding of the
# source file can alter or cut the text.
#
#   cmake -DINPUT=file -DOUTPUT=header -DNAMESPACE=a::b -DNAME=kText -DLABEL=what/it/is -P embed_text.cmake
foreach(_variable INPUT OUTPUT NAMESPACE NAME LABEL)
  if(NOT DEFINED ${_variable})
    message(FATAL_ERROR "embed_text.cmake needs -D${_variable}=...")
  endif()
endforeach()

file(READ "${INPUT}" _hex HEX)
if(_hex STREQUAL "")
  # A C++ array cannot be empty, and an empty page is a mistake anyway.
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# Sixteen bytes to a line keeps the header readable in a diff or a debugger.
string(REPEAT "[0-9a-f]" 32 _line)
string(REGEX REPLACE "(${_line})" "\\1\n" _hex "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
string(REGEX REPLACE "\n'" "\n    '" _bytes "${_bytes}")

set(_text "// Generated from ${LABEL} by cmake/embed_text.cmake: edit that file, not this one.
#pragma once
#include <string_view>

namespace ${NAMESPACE} {

inline constexpr char ${NAME}Bytes[] = {
    ${_bytes}
};
inline constexpr std::string_view ${NAME}(${NAME}Bytes, sizeof ${NAME}Bytes);

}  // namespace ${NAMESPACE}
")
# An unchanged header keeps its time stamp, so that nothing that includes it is rebuilt.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${_text}" @ONLY)
