# The release, read from debian/changelog, the one place where it is
# written: its top entry gives the version (TORVI_VERSION, for project()) and
# its date (TORVI_RELEASE_DATE, YYYY-MM-DD, the date of the manual pages).
# Included before project(), so it uses plain CMake only.
#
# The package is native, so the changelog's version is the project's; a
# Debian revision ("1.2-1") or an epoch ("1:1.2"), if a packager adds one,
# is not part of it.

set(TORVI_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TORVI_CHANGELOG})

file(STRINGS ${TORVI_CHANGELOG} torvi_changelog_lines)
list(GET torvi_changelog_lines 0 torvi_top_entry)
if(NOT torvi_top_entry MATCHES "^torviflash \\(([0-9]+:)?([0-9]+(\\.[0-9]+)*)([-+~][^)]*)?\\) ")
  message(FATAL_ERROR "debian/changelog begins with \"${torvi_top_entry}\": "
    "no entry \"torviflash (VERSION) ...\" with a numeric version")
endif()
set(TORVI_VERSION ${CMAKE_MATCH_2})

# The trailer line of the top entry: " -- Name <address>  Tue, 22 Dec 2026 12:00:00 +0000"
list(FILTER torvi_changelog_lines INCLUDE REGEX "^ -- ")
list(GET torvi_changelog_lines 0 torvi_top_trailer)
if(NOT torvi_top_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: no date in \"${torvi_top_trailer}\"")
endif()
set(torvi_day ${CMAKE_MATCH_1})
set(torvi_year ${CMAKE_MATCH_3})
set(torvi_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND torvi_months ${CMAKE_MATCH_2} torvi_month)
if(torvi_month LESS 0)
  message(FATAL_ERROR "debian/changelog: no month in \"${torvi_top_trailer}\"")
endif()
math(EXPR torvi_month "${torvi_month} + 1")
if(torvi_month LESS 10)
  string(PREPEND torvi_month 0)
endif()
if(torvi_day LESS 10)
  string(PREPEND torvi_day 0)
endif()
set(TORVI_RELEASE_DATE ${torvi_year}-${torvi_month}-${torvi_day})
