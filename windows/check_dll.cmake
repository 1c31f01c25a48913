# Checks quorbel.dll's tables with objdump: the export table is exactly the names of
# quorbel.def, and every imported DLL is one of Windows' own.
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
set(imported "")
set(in_names FALSE)
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND imported "${dll}")
  endif()
endforeach()

quorbel_require_same_names("export table" QUORBEL_EXPORT_NAMES exported)

# Windows' own DLLs that the library and its static libcrypto may import.
set(system_dlls kernel32.dll advapi32.dll msvcrt.dll ws2_32.dll crypt32.dll user32.dll
                bcrypt.dll)
foreach(dll IN LISTS imported)
  if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-crt-.*\\.dll$")
    message(FATAL_ERROR "quorbel.dll imports ${dll}, which is not a system DLL")
  endif()
endforeach()
list(LENGTH exported n)
message(STATUS "${n} exports, exactly the table; imports: ${imported}")
