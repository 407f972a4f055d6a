# Install rules and the Debian packages.
#
#   cmake --install BUILD [--prefix DIR] [--strip]   installs everything built
#   (cd BUILD && cpack -G DEB)             makes one .deb per component:
#
#   component "console" -> package torviflash:     torviflash, torvi-station,
#                                                  torvi-sim, their manual
#                                                  pages and bash completion
#                                                  (no Qt)
#   component "gui"     -> package torviflash-gui: the Qt front end, its
#                                                  manual page, desktop entry
#                                                  and icon (with TORVI_BUILD_GUI)
#
# The packages are native Debian packages: the project makes them from its
# own tree, so their version is the project's and packaging/changelog, in
# Debian's format, is the one changelog of both. Each package carries it,
# the copyright and its lintian overrides.

include(GNUInstallDirs)

set(TORVI_CONSOLE_PACKAGE torviflash)
set(TORVI_GUI_PACKAGE torviflash-gui)
set(TORVI_MAINTAINER "TORVI Flash authors <torviflash@example.org>")
set(TORVI_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TORVI_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/packaging)

# --- The release: packaging/changelog -----------------------------------
# Its top entry must be this version; its date is the date of the manual
# pages.

file(STRINGS ${TORVI_PACKAGING_DIR}/changelog TORVI_CHANGELOG)
list(GET TORVI_CHANGELOG 0 top_entry)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT top_entry MATCHES "^${TORVI_CONSOLE_PACKAGE} \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${top_entry}\", but the "
    "version is ${PROJECT_VERSION}: add an entry for it")
endif()
list(FILTER TORVI_CHANGELOG INCLUDE REGEX "^ -- ")
list(GET TORVI_CHANGELOG 0 top_trailer)
if(NOT top_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no date in \"${top_trailer}\"")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
if(month LESS 10)
  string(PREPEND month 0)
endif()
if(day LESS 10)
  string(PREPEND day 0)
endif()
set(TORVI_MAN_DATE ${year}-${month}-${day})

# --- Helpers ----------------------------------------------------------------

find_program(TORVI_GZIP gzip REQUIRED)

# torvi_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian does it.
function(torvi_gzip source output)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${TORVI_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TORVI_PACKAGE_FILES ${output})
endfunction()

# torvi_install_program(TARGET COMPONENT): a stripped install (--strip, and
# CPack's) also drops the compilers' .comment and .note sections, as
# Debian's dh_strip does.
function(torvi_install_program target component)
  install(TARGETS ${target}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT ${component})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()"
    COMPONENT ${component})
endfunction()

# torvi_install_package_docs(PACKAGE COMPONENT): copyright, changelog and
# lintian overrides of one package.
function(torvi_install_package_docs package component)
  set(changelog ${TORVI_PACKAGING_BINARY_DIR}/${package}/changelog.gz)
  torvi_gzip(${TORVI_PACKAGING_DIR}/changelog ${changelog})
  install(FILES ${TORVI_PACKAGING_DIR}/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
  install(FILES ${TORVI_PACKAGING_DIR}/${package}.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${package}
    COMPONENT ${component})
endfunction()

# --- Programs -----------------------------------------------------------

torvi_install_program(torviflash console)
torvi_install_program(torvi-station console)
torvi_install_program(torvi-sim console)
if(TORVI_BUILD_GUI)
  torvi_install_program(torviflash-gui gui)
endif()

# --- Manual pages (section 1) ---------------------------------------------
# Every man/NAME.1.in is configured with the version and the date of the
# release and installed compressed; the page of torviflash-gui goes with the
# Qt front end, every other page with the console package.

file(GLOB TORVI_MAN_TEMPLATES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1.in)
foreach(template IN LISTS TORVI_MAN_TEMPLATES)
  get_filename_component(page ${template} NAME_WLE)
  set(component console)
  if(page STREQUAL "${TORVI_GUI_PACKAGE}.1")
    if(NOT TORVI_BUILD_GUI)
      continue()
    endif()
    set(component gui)
  endif()
  configure_file(${template} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  torvi_gzip(${PROJECT_BINARY_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
endforeach()

# --- The console package's other files ----------------------------------

# bash-completion loads a command's completion from the file of its name.
foreach(command torviflash torvi-station torvi-sim)
  install(FILES ${TORVI_BASH_COMPLETION}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${command}
    COMPONENT console)
endforeach()

# An example only: the adapter's ids are the user's.
install(FILES ${TORVI_PACKAGING_DIR}/60-torviflash.rules
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TORVI_CONSOLE_PACKAGE}/examples
  COMPONENT console)

torvi_install_package_docs(${TORVI_CONSOLE_PACKAGE} console)

# --- The Qt front end's other files ---------------------------------------

if(TORVI_BUILD_GUI)
  install(FILES ${TORVI_PACKAGING_DIR}/torviflash-gui.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT gui)
  install(FILES ${TORVI_PACKAGING_DIR}/torviflash-gui.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    COMPONENT gui)
  torvi_install_package_docs(${TORVI_GUI_PACKAGE} gui)
endif()

# The compressed files are made with the programs.
get_property(TORVI_PACKAGE_FILES GLOBAL PROPERTY TORVI_PACKAGE_FILES)
add_custom_target(torvi_package_files ALL DEPENDS ${TORVI_PACKAGE_FILES})

# --- Debian packages ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TORVI_CONSOLE_PACKAGE})
set(CPACK_PACKAGE_VENDOR "TORVI Flash authors")
set(CPACK_PACKAGE_CONTACT ${TORVI_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before the first
# line of each component's description, which is the package's summary.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(CPACK_COMPONENTS_ALL console)
if(TORVI_BUILD_GUI)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()

set(CPACK_COMPONENT_CONSOLE_DISPLAY_NAME "TORVI Flash console program and boot loader emulator")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION
"flash firmware into the TORVI device over its serial boot loader
torviflash loads an Intel HEX file into an image of 64-byte pages, wakes
the TORVI boot loader on a serial line (2400 baud, 8N1), sends every page
in a frame checked by CRC-16, repeats the pages the device rejects and
closes the transfer with an end frame. The device and the HEX file come
from the command line or, with the timings, from the settings file
TorviFl.ini.
.
torvi-station flashes one HEX file into many devices at once, a worker
process per device, with a result per device as text or JSON Lines and
a production log; with --watch it flashes each device that appears in a
folder such as /dev/serial/by-id.
.
The package also holds torvi-sim, an emulator of the TORVI boot loader on
a pseudo-terminal, for trying torviflash and scripts without a device.")

set(CPACK_COMPONENT_GUI_DISPLAY_NAME "TORVI Flash graphical front end")
set(CPACK_COMPONENT_GUI_DESCRIPTION
"flash firmware into the TORVI device - Qt front end
torviflash-gui is the graphical front end of TORVI Flash: it flashes an
Intel HEX file into the TORVI device through its serial boot loader, page
by page in CRC-16 frames, and shows the progress in a window.
.
The console program and the boot loader emulator are in the package
torviflash.")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TORVI_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME ${TORVI_CONSOLE_PACKAGE})
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME ${TORVI_GUI_PACKAGE})
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_GUI_PACKAGE_SUGGESTS ${TORVI_CONSOLE_PACKAGE})

include(CPack)
