# SPDX-License-Identifier: BSD-2-Clause
# quorbel(1) and quorbel-emulator(1) made by help2man from the programs' own --help (every
# command's included), bash and zsh completion for quorbel from the same command tree, and the
# hand-written libquorbel(3). Built with the programs, so the pages cannot drift from them.

find_program(QUORBEL_HELP2MAN help2man)
find_program(QUORBEL_GZIP gzip)
find_package(Python3 COMPONENTS Interpreter QUIET)

set(QUORBEL_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${QUORBEL_MAN_DIR})
set(QUORBEL_CLI_HELP ${PROJECT_SOURCE_DIR}/man/cli_help.py)

# libquorbel(3) needs nothing but gzip; pages are shipped compressed, as Debian does.
add_custom_command(
  OUTPUT ${QUORBEL_MAN_DIR}/libquorbel.3.gz
  COMMAND ${QUORBEL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/man/libquorbel.3 > ${QUORBEL_MAN_DIR}/libquorbel.3.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/man/libquorbel.3 VERBATIM)
set(QUORBEL_MAN_OUTPUTS ${QUORBEL_MAN_DIR}/libquorbel.3.gz)
install(FILES ${QUORBEL_MAN_DIR}/libquorbel.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
        COMPONENT development)

# The sanitizer build's programs report at exit; their help is the plain build's anyway.
if(QUORBEL_SANITIZE)
  set(QUORBEL_GENERATED_PAGES OFF)
elseif(QUORBEL_HELP2MAN AND Python3_Interpreter_FOUND AND TARGET quorbel_tool
       AND TARGET quorbel-emulator)
  set(QUORBEL_GENERATED_PAGES ON)
else()
  message(WARNING "help2man or python3 not found: no quorbel(1), quorbel-emulator(1) or "
                  "shell completion (apt-get install help2man python3)")
  set(QUORBEL_GENERATED_PAGES OFF)
endif()

if(QUORBEL_GENERATED_PAGES)
  # help2man runs the program by name from PATH, so that usage lines say "quorbel-emulator"
  # and not the build folder's path.
  function(quorbel_man_page target program section summary see_also)
    set(include ${QUORBEL_MAN_DIR}/${program}.h2m)
    set(sections ${PROJECT_SOURCE_DIR}/man/${program}.sections.h2m)
    set(page ${QUORBEL_MAN_DIR}/${program}.${section})
    add_custom_command(
      OUTPUT ${include}
      COMMAND ${Python3_EXECUTABLE} ${QUORBEL_CLI_HELP} include $<TARGET_FILE:${target}> ${include}
      # The sections no --help holds: examples, exit status, environment, files.
      COMMAND ${CMAKE_COMMAND} -E cat ${sections} >> ${include}
      COMMAND ${CMAKE_COMMAND} -E echo "[SEE ALSO]" >> ${include}
      COMMAND ${CMAKE_COMMAND} -E echo "${see_also}" >> ${include}
      DEPENDS ${target} ${QUORBEL_CLI_HELP} ${sections} VERBATIM)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${target}>:/usr/bin:/bin"
              ${QUORBEL_HELP2MAN} --no-info --section=${section}
              --version-string=${PROJECT_VERSION} --name=${summary}
              --include=${include} --output=${page} ${program}
      COMMAND ${QUORBEL_GZIP} -9nf ${page}
      DEPENDS ${target} ${include} VERBATIM)
    set(QUORBEL_MAN_OUTPUTS ${QUORBEL_MAN_OUTPUTS} ${page}.gz PARENT_SCOPE)
  endfunction()

  quorbel_man_page(quorbel_tool quorbel 1 "use Quorbel USB security keys from the command line"
                   "quorbel-emulator(1), libquorbel(3); docs/api.md in the documentation")
  quorbel_man_page(quorbel-emulator quorbel-emulator 1
                   "emulated Quorbel USB keys for libquorbel-emu and the quorbel tool"
                   "quorbel(1), libquorbel(3); docs/emulator.md in the documentation")
  install(FILES ${QUORBEL_MAN_DIR}/quorbel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tools)
  install(FILES ${QUORBEL_MAN_DIR}/quorbel-emulator.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT emulator)

  set(QUORBEL_COMPLETION ${QUORBEL_MAN_DIR}/quorbel.bash-completion)
  add_custom_command(
    OUTPUT ${QUORBEL_COMPLETION}
    COMMAND ${Python3_EXECUTABLE} ${QUORBEL_CLI_HELP} completion $<TARGET_FILE:quorbel_tool>
            ${QUORBEL_COMPLETION}
    DEPENDS quorbel_tool ${QUORBEL_CLI_HELP} VERBATIM)
  list(APPEND QUORBEL_MAN_OUTPUTS ${QUORBEL_COMPLETION})
  # bash-completion loads completions/<command> on first use.
  install(FILES ${QUORBEL_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME quorbel COMPONENT tools)
  set(QUORBEL_ZSH_COMPLETION ${QUORBEL_MAN_DIR}/_quorbel)
  add_custom_command(
    OUTPUT ${QUORBEL_ZSH_COMPLETION}
    COMMAND ${Python3_EXECUTABLE} ${QUORBEL_CLI_HELP} zsh $<TARGET_FILE:quorbel_tool>
            ${QUORBEL_ZSH_COMPLETION}
    DEPENDS quorbel_tool ${QUORBEL_CLI_HELP} VERBATIM)
  list(APPEND QUORBEL_MAN_OUTPUTS ${QUORBEL_ZSH_COMPLETION})
  # Debian's zsh looks in vendor-completions for the completions packages bring.
  install(FILES ${QUORBEL_ZSH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT tools)
endif()

# A section 3 page per group of exports, made from docs/api.md, and a link per export name
# to its group's page (man 3 SM2Sign). The folder is made afresh, so a group taken out goes.
if(Python3_Interpreter_FOUND)
  set(QUORBEL_MAN3_DIR ${QUORBEL_MAN_DIR}/man3)
  set(QUORBEL_API_MD ${PROJECT_SOURCE_DIR}/docs/api.md)
  add_custom_command(
    OUTPUT ${QUORBEL_MAN_DIR}/man3.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUORBEL_MAN3_DIR}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/man/api_man3.py ${QUORBEL_API_MD}
            ${QUORBEL_MAN3_DIR} ${PROJECT_VERSION}
    COMMAND ${CMAKE_COMMAND} -E touch ${QUORBEL_MAN_DIR}/man3.stamp
    DEPENDS ${QUORBEL_API_MD} ${PROJECT_SOURCE_DIR}/man/api_man3.py VERBATIM)
  list(APPEND QUORBEL_MAN_OUTPUTS ${QUORBEL_MAN_DIR}/man3.stamp)
  install(DIRECTORY ${QUORBEL_MAN3_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT development)
endif()

add_custom_target(quorbel_man_pages ALL DEPENDS ${QUORBEL_MAN_OUTPUTS})
