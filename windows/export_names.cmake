# SPDX-License-Identifier: BSD-2-Clause
# The exported names of the export table (quorbel.def), in its order: for each line under
# EXPORTS, the name before any "=internal" part, and its fixed ordinal ("@N"). Included by the
# scripts of this folder; sets QUORBEL_EXPORT_NAMES and QUORBEL_EXPORT_ORDINALS (the same
# order) from the file ${DEF}, and QUORBEL_EXPORT_GNU_ALIASES: "gnu=exported" for each export
# decorated for MSVC, whose internal name is g++'s spelling of the same declaration.
file(STRINGS ${DEF} def_lines)
set(QUORBEL_EXPORT_NAMES "")
set(QUORBEL_EXPORT_ORDINALS "")
set(QUORBEL_EXPORT_GNU_ALIASES "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND NOT line STREQUAL "" AND NOT line MATCHES "^;")
    string(REGEX REPLACE "[ \t=].*$" "" name "${line}")
    # An export without its own ordinal would take one by name order, moving with every new name.
    if(NOT line MATCHES "[ \t]@([0-9]+)$")
      message(FATAL_ERROR "${DEF}: ${name} has no ordinal")
    endif()
    set(ordinal ${CMAKE_MATCH_1})
    if(ordinal IN_LIST QUORBEL_EXPORT_ORDINALS)
      message(FATAL_ERROR "${DEF}: ordinal ${ordinal} of ${name} is taken")
    endif()
    if(name MATCHES "^\\?" AND line MATCHES "^[^ \t=]+=([^ \t]+)")
      list(APPEND QUORBEL_EXPORT_GNU_ALIASES "${CMAKE_MATCH_1}=${name}")
    endif()
    list(APPEND QUORBEL_EXPORT_NAMES "${name}")
    list(APPEND QUORBEL_EXPORT_ORDINALS "${ordinal}")
  endif()
endforeach()
