# Installation of the manual page and the documents, and the Debian package built by
# `cpack -G DEB`.
#
# Included from the top-level CMakeLists.txt after the tarven target and its install rule.

# The manual page, CHANGELOG and README are installed gzip-compressed, as Debian policy asks.
# `gzip -n` leaves out the file name and time stamp, so the same sources give the same bytes.
# Without gzip (a host that does not package) they are installed as they are.
find_program(TARVEN_GZIP gzip)
set(tarven_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${tarven_doc_dir})

# Installs `source` as `name`.gz in `destination`, compressed when the program is built (so
# `cpack` after building only the tarven target finds it too).
function(tarven_install_compressed source name destination)
  if(NOT TARVEN_GZIP)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  set(copy ${tarven_doc_dir}/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${TARVEN_GZIP} -n -9 -f ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "tarven_compress_${name}" target)
  add_custom_target(${target} DEPENDS ${copy}.gz)
  add_dependencies(tarven ${target})
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

if(NOT TARVEN_GZIP)
  message(STATUS "gzip not found: the manual page and changelog are installed uncompressed")
endif()
tarven_install_compressed(${CMAKE_CURRENT_SOURCE_DIR}/docs/tarven.1 tarven.1
                          ${CMAKE_INSTALL_MANDIR}/man1)
tarven_install_compressed(${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG changelog ${CMAKE_INSTALL_DOCDIR})
tarven_install_compressed(${CMAKE_CURRENT_SOURCE_DIR}/README.md README.md ${CMAKE_INSTALL_DOCDIR})

# The examples the README and the manual page show (the sample station, its files as a board's
# server leaves them), to copy and try.
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# A stripped install (`cmake --install --strip`, and every CPack package here) also drops the
# compiler's .comment and .note sections, which `strip` alone keeps, as Debian's dh_strip does.
if(CMAKE_STRIP)
  install(CODE "set(tarven_strip [[${CMAKE_STRIP}]])\nset(tarven_bin_dir [[${CMAKE_INSTALL_BINDIR}]])")
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND "${tarven_strip}" --remove-section=.comment --remove-section=.note
                "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${tarven_bin_dir}/$<TARGET_FILE_NAME:tarven>"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  ]])
endif()

include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)

# CHANGELOG is in the Debian changelog format (the package is its own Debian source, so its
# changelog is the Debian one); its newest entry names the version being packaged.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG tarven_changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." tarven_version_pattern "${CPACK_PACKAGE_VERSION}")
if(NOT tarven_changelog_head MATCHES "^tarven \\(${tarven_version_pattern}\\) ")
  message(FATAL_ERROR "packaging: the newest CHANGELOG entry is \"${tarven_changelog_head}\"; "
                      "add one for \"tarven (${CPACK_PACKAGE_VERSION})\"")
endif()
set(CPACK_PACKAGE_VENDOR "Tarven maintainers")
set(CPACK_PACKAGE_CONTACT "Tarven maintainers <tarven@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "automatic replies for a station's message board")
# Kept under 80 columns a line: the Debian control file shows the lines as they are.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Tarven is the batch reply processor of a station's message board. Started\n"
       "once per batch, it answers every message waiting in the input file with an\n"
       "automatic reply appended to the reply file, signed with the station sign\n"
       "from the station parameter file. It keeps an activity log, shows its\n"
       "progress on one status row of the console and deletes the input file at\n"
       "the end.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tarven)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Runtime dependencies worked out from the binary by dpkg-shlibdeps (package dpkg-dev); without
# it, the libraries the program links against are named by hand.
find_program(TARVEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARVEN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  if(tarven_static_runtime)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # the C++ runtime is linked in
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

# The copyright file, in the Debian machine-readable format, made from LICENSE: its copyright
# line gives the Copyright field and the permission text after it the licence paragraph.
set(tarven_license ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tarven_license})
file(READ ${tarven_license} tarven_license_text)
if(NOT tarven_license_text MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.+[^\n])\n*$")
  message(FATAL_ERROR "packaging: LICENSE has no \"Copyright (c) ...\" line followed by the text")
endif()
set(tarven_copyright_holder "${CMAKE_MATCH_1}")
# Continuation lines begin with a space; an empty line is written " .".
string(REPLACE "\n\n" "\n.\n" tarven_license_body "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " tarven_license_body " ${tarven_license_body}")
file(CONFIGURE OUTPUT ${tarven_doc_dir}/copyright CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarven
Upstream-Contact: @CPACK_PACKAGE_CONTACT@

Files: *
Copyright: @tarven_copyright_holder@
License: Expat
@tarven_license_body@
]=] @ONLY)
install(FILES ${tarven_doc_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)

include(CPack)
