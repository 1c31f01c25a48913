# SPDX-License-Identifier: BSD-2-Clause
# Checks an import library of quorbel.dll: it imports exactly the names of quorbel.def, each as
# __imp_<name>, so that a program linked against it binds every export and nothing else; with
# GNU_ALIASES on (libquorbel.dll.a), also g++'s spellings of the two C++ exports.
#   cmake -DLIB=quorbel.lib -DDEF=exports/quorbel.def -DNM=llvm-nm-14 [-DGNU_ALIASES=ON]
#         -P check_import_lib.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/compare_names.cmake)
execute_process(COMMAND ${NM} ${LIB} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(imported "")
foreach(line IN LISTS lines)
  if(line MATCHES " __imp_(.+)$")
    list(APPEND imported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES imported)
set(expected ${QUORBEL_EXPORT_NAMES})
if(GNU_ALIASES)
  foreach(alias IN LISTS QUORBEL_EXPORT_GNU_ALIASES)
    string(REGEX REPLACE "=.*$" "" gnu_name "${alias}")
    list(APPEND expected "${gnu_name}")
  endforeach()
endif()
quorbel_require_same_names("${LIB}: import" expected imported)
list(LENGTH imported n)
message(STATUS "${LIB}: ${n} imports, exactly the table")
