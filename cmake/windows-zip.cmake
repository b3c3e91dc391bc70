# The Windows package that `cpack` builds: a ZIP with tarven.exe, README.txt (the Windows
# README, docs/windows_readme.txt), the manual page set for Windows as tarven.txt, LICENSE.txt,
# and in examples\ the sample station and the wrapper for boards that call a server per
# message (docs/windows_board_server.cmd); the texts with CR LF line ends for any Windows
# editor. Once the ZIP is made, cmake/windows-zip-check.cmake checks what it holds.
#
# Included from the top-level CMakeLists.txt after the tarven target and its install rule.
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)

find_program(TARVEN_GROFF groff REQUIRED)
set(tarven_text_script ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake)

# Writes `source` as the Windows text `name` when the program is built; a manual page is set
# as plain text first, with its Windows paragraphs in place of the POSIX host's (register W).
function(tarven_windows_text source name)
  set(text ${CMAKE_BINARY_DIR}/${name})
  set(groff_option)
  if(source MATCHES "\\.1$")
    set(groff_option -DGROFF=${TARVEN_GROFF} -DGROFF_OPTIONS=-rW1)
  endif()
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${text} ${groff_option}
            -P ${tarven_text_script}
    DEPENDS ${source} ${tarven_text_script}
    COMMENT "Writing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "tarven_text_${name}" target)
  add_custom_target(${target} DEPENDS ${text})
  add_dependencies(tarven ${target})
  install(FILES ${text} DESTINATION .)
endfunction()

tarven_windows_text(${CMAKE_SOURCE_DIR}/docs/windows_readme.txt README.txt)
tarven_windows_text(${CMAKE_SOURCE_DIR}/docs/tarven.1 tarven.txt)
tarven_windows_text(${CMAKE_SOURCE_DIR}/LICENSE LICENSE.txt)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/station DESTINATION examples)
install(FILES ${CMAKE_SOURCE_DIR}/docs/windows_board_server.cmd DESTINATION examples
        RENAME board-server.cmd)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/windows-zip-check.cmake)

set(CPACK_PACKAGE_VENDOR "Tarven maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "automatic replies for a station's message board")
set(CPACK_PACKAGE_FILE_NAME tarven-${CPACK_PACKAGE_VERSION}-windows-x86_64)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)

include(CPack)
