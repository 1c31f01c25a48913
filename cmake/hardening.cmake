# SPDX-License-Identifier: BSD-2-Clause
# Hardening for every ELF build, as Debian's hardening=+all gives it: a stack protector,
# FORTIFY where optimising, a read-only GOT bound at load (relro, now) and PIE programs.
# A packager's own choice in CFLAGS/CXXFLAGS/LDFLAGS wins: a flag family they already name is
# left to them, so dpkg-buildflags' set combines without repeats or contradictions.
include(CheckCXXSourceCompiles)
include(CheckPIESupported)

set(quorbel_user_cflags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
set(quorbel_user_ldflags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")

if(NOT quorbel_user_cflags MATCHES "-f(no-)?stack-protector")
  add_compile_options(-fstack-protector-strong)
endif()

# FORTIFY needs optimisation (glibc warns without it, which -Werror would make fatal), and a
# compiler that defines it already (Ubuntu's) must not see it defined again.
# QUORBEL_FORTIFIED: whether the built files must have FORTIFY's checked calls (tests/).
set(quorbel_optimising "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
set(QUORBEL_FORTIFIED 0)
if(quorbel_user_cflags MATCHES "-D_FORTIFY_SOURCE=[1-9]")
  set(QUORBEL_FORTIFIED 1)
elseif(NOT QUORBEL_SANITIZE AND NOT quorbel_user_cflags MATCHES "_FORTIFY_SOURCE")
  set(QUORBEL_FORTIFIED ${quorbel_optimising})
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("#ifdef _FORTIFY_SOURCE\n#error predefined\n#endif\nint main() {}"
                            QUORBEL_FORTIFY_NOT_PREDEFINED)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  if(QUORBEL_FORTIFY_NOT_PREDEFINED)
    add_compile_definitions($<${quorbel_optimising}:_FORTIFY_SOURCE=2>)
  endif()
endif()

if(WIN32)
  # mingw-w64: ASLR with 64-bit addresses and DEP (ld's defaults since binutils 2.36, named
  # so that an older one keeps them). The stack protector's and FORTIFY's checks come from
  # libssp, linked in with the rest of the runtime, so the DLL still imports only system DLLs.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat LINKER:--high-entropy-va)
  if(NOT quorbel_user_cflags MATCHES "-f(no-)?stack-protector")
    add_link_options(-fstack-protector-strong)
  endif()
  return()
endif()

if(NOT quorbel_user_ldflags MATCHES "(-z,|-z )(no)?relro")
  add_link_options(LINKER:-z,relro)
endif()
if(NOT quorbel_user_ldflags MATCHES "(-z,|-z )(now|lazy)")
  add_link_options(LINKER:-z,now)
endif()

# Position-independent code is on for every target; this links programs as PIE too.
check_pie_supported(LANGUAGES C CXX)
