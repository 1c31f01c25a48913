# SPDX-License-Identifier: BSD-2-Clause
# Checks that quorbel.dll ships stripped and its debug information is beside it: the DLL has no
# DWARF sections and a .gnu_debuglink naming quorbel.dll.debug, which holds them.
#   cmake -DDLL=quorbel.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -P check_debug_file.cmake
cmake_minimum_required(VERSION 3.20)
function(sections file out_var)
  execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  string(REGEX MATCHALL "\n +[0-9]+ ([.A-Za-z0-9_$]+)" found "${dump}")
  list(TRANSFORM found REPLACE "^\n +[0-9]+ " "")
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

sections(${DLL} dll_sections)
foreach(section IN LISTS dll_sections)
  if(section MATCHES "^\\.debug_")
    message(FATAL_ERROR "${DLL} is not stripped: it has ${section}")
  endif()
endforeach()
if(NOT ".gnu_debuglink" IN_LIST dll_sections)
  message(FATAL_ERROR "${DLL} has no .gnu_debuglink")
endif()
execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink ${DLL} OUTPUT_VARIABLE link_dump)
# The link holds the file name (then padding and a CRC); objdump shows its first 16 characters
# as text beside the hex.
if(NOT link_dump MATCHES "quorbel\\.dll\\.debu")
  message(FATAL_ERROR "${DLL}'s .gnu_debuglink does not name quorbel.dll.debug:\n${link_dump}")
endif()

get_filename_component(dir ${DLL} DIRECTORY)
sections(${dir}/quorbel.dll.debug debug_sections)
foreach(section .debug_info .debug_line)
  if(NOT section IN_LIST debug_sections)
    message(FATAL_ERROR "${dir}/quorbel.dll.debug has no ${section}")
  endif()
endforeach()
file(SIZE ${DLL} dll_size)
file(SIZE ${dir}/quorbel.dll.debug debug_size)
message(STATUS "quorbel.dll: ${dll_size} bytes, quorbel.dll.debug: ${debug_size} bytes")
