# SPDX-License-Identifier: BSD-2-Clause
# Turns the export table (quorbel.def) into a GNU ld version script: every listed name global,
# everything else local. The two names decorated for MSVC map to g++'s decoration of the same
# declarations.
file(STRINGS ${DEF} lines)
set(in_exports FALSE)
set(globals "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
    continue()
  endif()
  if(NOT in_exports OR line STREQUAL "" OR line MATCHES "^;")
    continue()
  endif()
  # "exported=internal": the exported name is the one before "=".
  string(REGEX REPLACE "[ \t=].*$" "" name "${line}")
  if(name STREQUAL "?SM2DecString@@YAHPEAD00@Z")
    set(name "_Z12SM2DecStringPcS_S_")
  elseif(name STREQUAL "??4CQuorbel@@QEAAAEAV0@AEBV0@@Z")
    set(name "_ZN8CQuorbelaSERKS_")
  elseif(name MATCHES "^\\?")
    message(FATAL_ERROR "no Linux decoration known for ${name}")
  endif()
  string(APPEND globals "    ${name};\n")
endforeach()
file(WRITE ${OUT} "{\n  global:\n${globals}  local:\n    *;\n};\n")
