# SPDX-License-Identifier: BSD-2-Clause
# Checks quorbel.dll's tables with objdump: the export table is exactly the names of
# quorbel.def, each under its fixed ordinal, every imported DLL is one of Windows' own, and
# nothing that shows or logs a message is imported, and it is marked for ASLR and DEP.
#   cmake -DDLL=quorbel.dll -DDEF=exports/quorbel.def -DOBJDUMP=x86_64-w64-mingw32-objdump
#         -P check_dll.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/compare_names.cmake)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" dump_lines "${dump}")

set(exported "")
set(exported_ordinals "")
set(imported "")
set(imported_functions "")
set(in_names FALSE)
set(ordinal_base "")
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
    set(ordinal_base ${CMAKE_MATCH_1})
  endif()
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *([0-9]+)\\] (.+)$")
    # objdump shows each name's entry of the ordinal table, which counts from the base.
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${ordinal_base}")
    list(APPEND exported "${CMAKE_MATCH_2}")
    list(APPEND exported_ordinals "${CMAKE_MATCH_2}@${ordinal}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND imported "${dll}")
  elseif(line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z0-9_]+)$")
    list(APPEND imported_functions "${CMAKE_MATCH_1}")
  endif()
endforeach()

quorbel_require_same_names("export table" QUORBEL_EXPORT_NAMES exported)
set(expected_ordinals "")
foreach(name ordinal IN ZIP_LISTS QUORBEL_EXPORT_NAMES QUORBEL_EXPORT_ORDINALS)
  list(APPEND expected_ordinals "${name}@${ordinal}")
endforeach()
quorbel_require_same_names("export ordinals" expected_ordinals exported_ordinals)

# Windows' own DLLs that the library and its static libcrypto may import.
set(system_dlls kernel32.dll advapi32.dll msvcrt.dll ws2_32.dll crypt32.dll user32.dll
                bcrypt.dll)
foreach(dll IN LISTS imported)
  if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-crt-.*\\.dll$")
    message(FATAL_ERROR "quorbel.dll imports ${dll}, which is not a system DLL")
  endif()
endforeach()
# The library logs nothing and shows no message.
foreach(function MessageBoxA MessageBoxW ReportEventA ReportEventW RegisterEventSourceA
                 RegisterEventSourceW)
  if(function IN_LIST imported_functions)
    message(FATAL_ERROR "quorbel.dll imports ${function}")
  endif()
endforeach()
list(LENGTH imported_functions n_functions)
if(n_functions LESS 20)
  message(FATAL_ERROR "only ${n_functions} imported functions read: objdump's listing changed?")
endif()
# ASLR with 64-bit addresses and DEP (cmake/hardening.cmake).
foreach(flag HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)
  if(NOT dump MATCHES "\n[ \t]+${flag}\n")
    message(FATAL_ERROR "quorbel.dll is not ${flag}")
  endif()
endforeach()
list(LENGTH exported n)
message(STATUS "${n} exports, exactly the table; imports: ${imported}")
