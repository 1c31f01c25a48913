# SPDX-License-Identifier: BSD-2-Clause
# quorbel_layer_sources(OUT DIR [EXCLUDE...]): every .cpp of one layer folder below
# QUORBEL_SOURCE_ROOT, except the files named.
function(quorbel_layer_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${QUORBEL_SOURCE_ROOT}/${dir}/*.cpp)
  foreach(ex IN LISTS ARGN)
    list(REMOVE_ITEM srcs ${QUORBEL_SOURCE_ROOT}/${dir}/${ex})
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
