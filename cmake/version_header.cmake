# SPDX-License-Identifier: BSD-2-Clause
# quorbel_version.h from the one version of the project, the one in the root CMakeLists.txt's
# project() line. The fuzz tree, a project of its own, reads that line from there.

# quorbel_root_version(VAR ROOT): the version written in ROOT/CMakeLists.txt.
function(quorbel_root_version var root)
  file(STRINGS ${root}/CMakeLists.txt line REGEX "^project\\(quorbel VERSION [0-9.]+ " LIMIT_COUNT 1)
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" version "${line}")
  if(NOT version)
    message(FATAL_ERROR "no four-part version in the project() line of ${root}/CMakeLists.txt")
  endif()
  set(${var} ${version} PARENT_SCOPE)
endfunction()

# quorbel_version_header(DIR VERSION): writes DIR/quorbel_version.h.
function(quorbel_version_header dir version)
  set(QUORBEL_VERSION ${version})
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 QUORBEL_VERSION_MAJOR)
  list(GET parts 1 QUORBEL_VERSION_MINOR)
  list(GET parts 2 QUORBEL_VERSION_PATCH)
  list(GET parts 3 QUORBEL_VERSION_TWEAK)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../include/quorbel_version.h.in
                 ${dir}/quorbel_version.h @ONLY)
endfunction()
