# The package name and version, for the Debian package and the Windows ZIP alike: sets
# CPACK_PACKAGE_NAME and CPACK_PACKAGE_VERSION.
#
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
