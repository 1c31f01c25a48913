# SPDX-License-Identifier: BSD-2-Clause
# Debian packages made by CPack from the install components:
#   runtime      libquorbel6       the library and the udev rules
#   development  libquorbel-dev    headers, the .so links, pkg-config and CMake files, libquorbel(3)
#   tools        quorbel-tools     quorbel, its man page and bash and zsh completion
#   emulator     quorbel-emulator  the daemon, libquorbel-emu and its man page
# each with a -dbgsym package holding the debug information stripped from it. Depends on
# system libraries come from dpkg-shlibdeps. `./build.sh package` configures a build for /usr,
# runs cpack and lintian.

set(QUORBEL_PACKAGE_MAINTAINER "Quorbel developers <maintainers@quorbel.example.org>"
    CACHE STRING "The packages' Maintainer field")

set(QUORBEL_DEB_RELEASE 1)
set(QUORBEL_DEB_VERSION ${PROJECT_VERSION}-${QUORBEL_DEB_RELEASE})
set(QUORBEL_DEB_PACKAGES runtime:libquorbel6 development:libquorbel-dev tools:quorbel-tools
                         emulator:quorbel-emulator)

# What only a package holds: its copyright and changelog, and for libquorbel6 the udev rules
# in udev's own folder (which a plain install into a prefix must not write). Components
# <component>-deb, left out of `cmake --install`; each package is the group of its two.
# The changelog's date is the build's; SOURCE_DATE_EPOCH makes it reproducible.
string(TIMESTAMP QUORBEL_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
include(CPackComponent)
foreach(entry IN LISTS QUORBEL_DEB_PACKAGES)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 QUORBEL_DEB_PACKAGE)
  set(dir ${PROJECT_BINARY_DIR}/debian-docs/${QUORBEL_DEB_PACKAGE})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${dir}/changelog.Debian
                 @ONLY)
  add_custom_command(OUTPUT ${dir}/changelog.Debian.gz
                     COMMAND gzip -9nc ${dir}/changelog.Debian > ${dir}/changelog.Debian.gz
                     DEPENDS ${dir}/changelog.Debian VERBATIM)
  list(APPEND QUORBEL_DEB_DOC_OUTPUTS ${dir}/changelog.Debian.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUORBEL_DEB_PACKAGE}
          COMPONENT ${component}-deb EXCLUDE_FROM_ALL)
  cpack_add_component(${component} GROUP ${QUORBEL_DEB_PACKAGE})
  cpack_add_component(${component}-deb GROUP ${QUORBEL_DEB_PACKAGE} HIDDEN)
  cpack_add_component_group(${QUORBEL_DEB_PACKAGE})
  list(APPEND CPACK_COMPONENTS_ALL ${component} ${component}-deb)
endforeach()
add_custom_target(quorbel_debian_docs ALL DEPENDS ${QUORBEL_DEB_DOC_OUTPUTS})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-quorbel.rules DESTINATION /lib/udev/rules.d
        COMPONENT runtime-deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORBEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR under the packaging prefix, so that install-time choices (the
# pkg-config form) see /usr, and absolute destinations (the udev rules) land in the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUORBEL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Strips the package's ELF files and keeps their debug information in <package>-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# shlibs files for the two libraries' packages (the others hold no shared library).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# CPack names a group's variables after the group, upper case: CPACK_DEBIAN_LIBQUORBEL6_...
foreach(package libquorbel6 libquorbel-dev quorbel-tools quorbel-emulator)
  string(TOUPPER ${package} PACKAGE)
  set(CPACK_DEBIAN_${PACKAGE}_PACKAGE_NAME ${package})
endforeach()

set(QUORBEL_DEB_SAME "(= ${QUORBEL_DEB_VERSION})")

set(CPACK_DEBIAN_LIBQUORBEL6_PACKAGE_SECTION libs)
# The library's folder is in ld.so's cache: dpkg's trigger refreshes it.
set(CPACK_DEBIAN_LIBQUORBEL6_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
string(CONCAT CPACK_DEBIAN_LIBQUORBEL6_DESCRIPTION
    "Quorbel: applications' access to the USB security key\n"
    "libquorbel finds the attached Quorbel keys (as HID devices or key\n"
    "disks) and uses them: identity, password-guarded memory, transform\n"
    "register, block ciphers and an SM2 key pair behind a PIN. It also\n"
    "computes SM2 and SM3 on the host. This package holds the shared\n"
    "library and the udev rules that give the user at the seat access.")

set(CPACK_DEBIAN_LIBQUORBEL-DEV_PACKAGE_SECTION libdevel)
# find_package(Quorbel) gives both libraries' targets, so both must be there.
set(CPACK_DEBIAN_LIBQUORBEL-DEV_PACKAGE_DEPENDS
    "libquorbel6 ${QUORBEL_DEB_SAME}, quorbel-emulator ${QUORBEL_DEB_SAME}")
string(CONCAT CPACK_DEBIAN_LIBQUORBEL-DEV_DESCRIPTION
    "Quorbel: development files\n"
    "The header quorbel.h, the link libraries, pkg-config files (quorbel,\n"
    "quorbel-emu), the CMake package (find_package(Quorbel)), libquorbel(3)\n"
    "and the API reference.")

set(CPACK_DEBIAN_QUORBEL-TOOLS_PACKAGE_SECTION utils)
# The tool loads libquorbel.so.6 when it runs, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_QUORBEL-TOOLS_PACKAGE_DEPENDS "libquorbel6 ${QUORBEL_DEB_SAME}")
# `quorbel demo` and --emulator run on the emulator daemon and libquorbel-emu; the tool's
# main use, real keys, does not need them.
set(CPACK_DEBIAN_QUORBEL-TOOLS_PACKAGE_RECOMMENDS "quorbel-emulator ${QUORBEL_DEB_SAME}")
string(CONCAT CPACK_DEBIAN_QUORBEL-TOOLS_DESCRIPTION
    "Quorbel: the quorbel command-line tool\n"
    "quorbel lists the attached Quorbel keys and uses every capability of\n"
    "the library from the command line; `quorbel demo` tours them all\n"
    "against a private emulator daemon.")

set(CPACK_DEBIAN_QUORBEL-EMULATOR_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_QUORBEL-EMULATOR_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
string(CONCAT CPACK_DEBIAN_QUORBEL-EMULATOR_DESCRIPTION
    "Quorbel: key emulator daemon and libquorbel-emu\n"
    "quorbel-emulator serves emulated Quorbel keys over a Unix socket:\n"
    "virtual HID keys and key disks, persistent key state, fault injection\n"
    "and a traffic log. libquorbel-emu has the library's exports over it,\n"
    "so that applications run and are tested without a key.")

include(CPack)
