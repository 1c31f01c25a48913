# Writes the .def that ships with quorbel.dll (and that the MSVC import library is made from):
# the exported names as applications bind them, without the build's internal aliases.
#   cmake -DDEF=exports/quorbel.def -DOUT=quorbel.def -P write_import_def.cmake
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)
set(text "LIBRARY quorbel.dll\nEXPORTS\n")
foreach(name IN LISTS QUORBEL_EXPORT_NAMES)
  string(APPEND text "    ${name}\n")
endforeach()
file(WRITE ${OUT} "${text}")
