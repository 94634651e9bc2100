# Writes a C++ header holding a Tcl script as a constant, so that the program
# carries the script built in:
# cmake -DSCRIPT=<file.tcl> -DHEADER=<file.h> -DNAME=<constant> -P embed_tcl_script.cmake
# The script's lines end in "\n" in the constant whatever the checkout's line
# ends (Tcl reads a backslash before "\r" as no continuation).
file(READ "${SCRIPT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(FIND "${text}" ")tcl\"" end_in_text)
if(NOT end_in_text EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds )tcl\", which would end the constant early")
endif()
get_filename_component(script_name "${SCRIPT}" NAME)
file(WRITE "${HEADER}" "// Made from ${script_name} at build time; not to be edited.
#pragma once

namespace updateToQuelmira2 {

inline constexpr const char* ${NAME} = R\"tcl(
${text})tcl\";

}  // namespace updateToQuelmira2
")
