# SPDX-License-Identifier: BSD-2-Clause
# Writes the .def files that ship with quorbel.dll and that its import libraries are made from:
# the exported names as applications bind them, with their ordinals, without the build's
# internal aliases (OUT: quorbel.def, and quorbel.lib's source); and the same with g++'s
# spellings of the two C++ exports as import aliases of them, for a MinGW program that
# declares them through quorbel.h (GNU_OUT: libquorbel.dll.a's source).
#   cmake -DDEF=exports/quorbel.def -DOUT=quorbel.def -DGNU_OUT=quorbel-gnu.def
#         -P write_import_def.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
set(text "LIBRARY quorbel.dll\nEXPORTS\n")
foreach(name ordinal IN ZIP_LISTS QUORBEL_EXPORT_NAMES QUORBEL_EXPORT_ORDINALS)
  string(APPEND text "    ${name} @${ordinal}\n")
endforeach()
file(WRITE ${OUT} "${text}")
foreach(alias IN LISTS QUORBEL_EXPORT_GNU_ALIASES)
  string(REPLACE "=" " == " alias "${alias}")
  string(APPEND text "    ${alias}\n")
endforeach()
file(WRITE ${GNU_OUT} "${text}")
