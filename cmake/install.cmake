# SPDX-License-Identifier: BSD-2-Clause
# What `cmake --install` puts in place: the public headers, libquorbel.so and libquorbel-emu.so
# (versioned sonames), the quorbel tool and the emulator daemon, a CMake package
# (find_package(Quorbel) gives Quorbel::quorbel and Quorbel::quorbel-emu), pkg-config files
# and the udev rules.
if(WIN32)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORBEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorbel)
# libquorbel.so.6 naming libquorbel-emu, so that LD_LIBRARY_PATH=<libdir>/quorbel-emu runs an
# application built against libquorbel.so on the emulator unchanged.
set(QUORBEL_EMU_REDIRECT_DIR ${CMAKE_INSTALL_LIBDIR}/quorbel-emu)

install(FILES ${PROJECT_SOURCE_DIR}/include/quorbel.h ${PROJECT_SOURCE_DIR}/include/quorbel_result_codes.h
              ${QUORBEL_GENERATED_INCLUDE}/quorbel_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# Components, for installing a part: runtime (libquorbel), development (headers, link
# libraries, package files), tools (quorbel), emulator (the daemon and libquorbel-emu).
install(TARGETS quorbel EXPORT QuorbelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quorbel-emu EXPORT QuorbelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT emulator NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QUORBEL_STAGING ${PROJECT_BINARY_DIR}/install-staging)
file(MAKE_DIRECTORY ${QUORBEL_STAGING})
file(CREATE_LINK ../libquorbel-emu.so.${PROJECT_VERSION_MAJOR}
     ${QUORBEL_STAGING}/libquorbel.so.${PROJECT_VERSION_MAJOR} SYMBOLIC)
install(FILES ${QUORBEL_STAGING}/libquorbel.so.${PROJECT_VERSION_MAJOR}
        DESTINATION ${QUORBEL_EMU_REDIRECT_DIR} COMPONENT emulator)

if(TARGET quorbel_tool)
  install(TARGETS quorbel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()
if(TARGET quorbel-emulator)
  install(TARGETS quorbel-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT emulator)
endif()

install(EXPORT QuorbelTargets NAMESPACE Quorbel:: DESTINATION ${QUORBEL_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorbelConfig.cmake.in
                              ${QUORBEL_STAGING}/QuorbelConfig.cmake
                              INSTALL_DESTINATION ${QUORBEL_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR QUORBEL_EMU_REDIRECT_DIR)
write_basic_package_version_file(${QUORBEL_STAGING}/QuorbelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${QUORBEL_STAGING}/QuorbelConfig.cmake ${QUORBEL_STAGING}/QuorbelConfigVersion.cmake
        DESTINATION ${QUORBEL_CMAKE_DIR} COMPONENT development)

# pkg-config files: installed under /usr they name plain /usr paths (pkg-config leaves those
# out of the flags as system folders, and PKG_CONFIG_SYSROOT_DIR prefixes them when the tree
# sits in a scratch root); elsewhere they find their prefix from where they lie, so that a tree
# installed with --prefix can be moved without rewriting them. Chosen when installing, since
# --prefix and the packages' /usr are only known then.
file(RELATIVE_PATH QUORBEL_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
set(QUORBEL_PC_DESCRIPTION_quorbel "Applications' access to the USB security key")
set(QUORBEL_PC_DESCRIPTION_quorbel-emu
    "The Quorbel exports over the quorbel-emulator daemon, for testing without a key")
foreach(pc quorbel quorbel-emu)
  set(QUORBEL_PC_LIBRARY ${pc})
  set(QUORBEL_PC_DESCRIPTION ${QUORBEL_PC_DESCRIPTION_${pc}})
  set(QUORBEL_PC_PREFIX /usr)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quorbel.pc.in ${QUORBEL_STAGING}/usr/${pc}.pc @ONLY)
  set(QUORBEL_PC_PREFIX "\${pcfiledir}/${QUORBEL_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quorbel.pc.in ${QUORBEL_STAGING}/relocatable/${pc}.pc @ONLY)
endforeach()
install(CODE "
  set(quorbel_pc_form relocatable)
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
    set(quorbel_pc_form usr)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
       FILES \"${QUORBEL_STAGING}/\${quorbel_pc_form}/quorbel.pc\"
             \"${QUORBEL_STAGING}/\${quorbel_pc_form}/quorbel-emu.pc\")
  " COMPONENT development)

# The rules go with the package's data; udev reads them only from its own directories, so
# packagers name one (for example /usr/lib/udev/rules.d) and others copy the file (README).
set(QUORBEL_UDEV_RULES_DIR "" CACHE PATH "Also install the udev rules into this directory")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-quorbel.rules
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorbel COMPONENT runtime)
if(QUORBEL_UDEV_RULES_DIR)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-quorbel.rules
          DESTINATION ${QUORBEL_UDEV_RULES_DIR} COMPONENT runtime)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/docs/api.md ${PROJECT_SOURCE_DIR}/docs/emulator.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development OPTIONAL)

# The bindings, for applications to take from the prefix: PYTHONPATH=<datadir>/quorbel/python,
# and the C# sources with their mono configuration.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/quorbel
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorbel/python COMPONENT bindings
        PATTERN __pycache__ EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/Quorbel.cs
              ${PROJECT_SOURCE_DIR}/bindings/dotnet/ResultCodes.cs
              ${PROJECT_SOURCE_DIR}/bindings/dotnet/Key.cs
              ${PROJECT_SOURCE_DIR}/bindings/dotnet/Quorbel.dll.config
              ${PROJECT_SOURCE_DIR}/bindings/dotnet/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quorbel/dotnet COMPONENT bindings)

include(${PROJECT_SOURCE_DIR}/man/man_pages.cmake)
