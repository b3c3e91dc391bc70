# Installation of the manual page and the Debian package built by `cpack -G DEB`.
#
# Included from the top-level CMakeLists.txt after the tarven target and its install rule.

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/tarven.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The program's version has one home: kVersion in src/text/program_title.h ("2.12B", shown as
# "V2.12B" in the program title). The package version is derived from it here.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/text/program_title.h tarven_version_line
     REGEX "kVersion = \"[^\"]*\"")
if(NOT tarven_version_line MATCHES "kVersion = \"([0-9]+)\\.([0-9]+)([A-Z]?)\"")
  message(FATAL_ERROR "packaging: cannot read kVersion from src/text/program_title.h")
endif()
set(tarven_release "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
set(tarven_letter "${CMAKE_MATCH_3}")
if(NOT tarven_release VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging: program_title.h says ${tarven_release}, project() says "
                      "${PROJECT_VERSION}; make them agree")
endif()

# The release letter becomes a third number: no letter is 0, A is 1, B is 2, and so on, so
# "2.12B" is packaged as 2.12.2. dpkg accepts "2.12B" as a version string, but it orders a
# letter below a further dot (dpkg --compare-versions 2.12B lt 2.12.1 holds), so a purely
# numeric 2.12.x package would count as an upgrade over every lettered one. Numbered, the
# package order is the program's own: 2.12 < 2.12A < 2.12B < 2.13.
set(tarven_patch 0)
if(tarven_letter)
  string(FIND "ABCDEFGHIJKLMNOPQRSTUVWXYZ" "${tarven_letter}" tarven_letter_index)
  math(EXPR tarven_patch "${tarven_letter_index} + 1")
endif()

set(CPACK_PACKAGE_NAME tarven)
set(CPACK_PACKAGE_VERSION "${tarven_release}.${tarven_patch}")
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

set(CPACK_GENERATOR DEB)

include(CPack)
