# The exported names of the export table (quorbel.def), in its order: for each line under
# EXPORTS, the name before any "=internal" part. Included by the scripts of this folder;
# sets QUORBEL_EXPORT_NAMES from the file ${DEF}.
file(STRINGS ${DEF} def_lines)
set(QUORBEL_EXPORT_NAMES "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND NOT line STREQUAL "" AND NOT line MATCHES "^;")
    string(REGEX REPLACE "[ \t=].*$" "" name "${line}")
    list(APPEND QUORBEL_EXPORT_NAMES "${name}")
  endif()
endforeach()
