# SPDX-License-Identifier: BSD-2-Clause
# The table of multiples of G as constant data, made at build time by a generator program that
# runs on the build host: the target's own compiler when it can run what it builds, the host's
# C++ compiler when cross-compiling (the Windows DLL).
#   quorbel_sm2_base_table(OUT_VAR)   OUT_VAR: the generated source, for the targets' sources
function(quorbel_sm2_base_table out)
  set(root ${QUORBEL_SOURCE_ROOT})
  set(src ${root}/sm2/generator/sm2_base_table_gen.cpp)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/generated/sm2_base_table.cpp)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(GLOB arithmetic CONFIGURE_DEPENDS ${root}/sm2/sm2_ec*.h)
  set(inputs ${src} ${arithmetic} ${root}/sm2/ct_check.h)
  if(CMAKE_CROSSCOMPILING)
    find_program(QUORBEL_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
    set(generator ${CMAKE_CURRENT_BINARY_DIR}/generated/sm2_base_table_gen)
    add_custom_command(OUTPUT ${generator}
                       COMMAND ${QUORBEL_HOST_CXX} -std=c++20 -O2 -I${root} ${src} -o ${generator}
                       DEPENDS ${inputs} VERBATIM)
    set(depends ${generator})
  else()
    add_executable(sm2_base_table_gen ${src})
    target_include_directories(sm2_base_table_gen PRIVATE ${root})
    target_link_libraries(sm2_base_table_gen PRIVATE OpenSSL::Crypto)
    set(generator $<TARGET_FILE:sm2_base_table_gen>)
    set(depends sm2_base_table_gen)
  endif()
  add_custom_command(OUTPUT ${table} COMMAND ${generator} ${table} DEPENDS ${depends}
                     COMMENT "Making the table of multiples of G" VERBATIM)
  set(${out} ${table} PARENT_SCOPE)
endfunction()
