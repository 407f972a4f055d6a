# Install rules and the Debian packages.
#
#   cmake --install BUILD [--prefix DIR]   installs everything that was built
#   (cd BUILD && cpack -G DEB)             makes one .deb per component:
#
#   component "console" -> package torviflash:     torviflash, torvi-sim and
#                                                  their manual pages (no Qt)
#   component "gui"     -> package torviflash-gui: the Qt front end, its
#                                                  desktop entry, icon and
#                                                  manual page (only when the
#                                                  target torviflash-gui exists)

include(GNUInstallDirs)

set(TORVI_CONSOLE_PACKAGE torviflash)
set(TORVI_GUI_PACKAGE torviflash-gui)
set(TORVI_HAS_GUI FALSE)
if(TARGET torviflash-gui)
  set(TORVI_HAS_GUI TRUE)
endif()

# --- Programs -----------------------------------------------------------

install(TARGETS torviflash
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT console)

if(TARGET torvi-sim)
  install(TARGETS torvi-sim
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT console)
endif()

# --- Manual pages (section 1) ---------------------------------------------
# Installed compressed, as Debian does, when gzip is there; man reads both.

set(TORVI_MAN_PAGES torviflash.1)
if(TARGET torvi-sim)
  list(APPEND TORVI_MAN_PAGES torvi-sim.1)
endif()

find_program(TORVI_GZIP gzip)
set(TORVI_MAN_FILES "")
foreach(page IN LISTS TORVI_MAN_PAGES)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(TORVI_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TORVI_GZIP} -9 -n -c ${source} > ${compressed}
      DEPENDS ${source}
      COMMENT "Compressing manual page ${page}"
      VERBATIM)
    list(APPEND TORVI_MAN_FILES ${compressed})
  else()
    list(APPEND TORVI_MAN_FILES ${source})
  endif()
endforeach()
if(TORVI_GZIP)
  add_custom_target(torvi_man_pages ALL DEPENDS ${TORVI_MAN_FILES})
endif()

install(FILES ${TORVI_MAN_FILES}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT console)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TORVI_CONSOLE_PACKAGE}
  RENAME copyright
  COMPONENT console)

# --- Qt front end ---------------------------------------------------------

if(TORVI_HAS_GUI)
  install(TARGETS torviflash-gui
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT gui)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/torviflash-gui.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT gui)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/torviflash-gui.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    COMPONENT gui)

  # The manual page is made from its template with the version and the
  # date; SOURCE_DATE_EPOCH, when set, fixes the date for a reproducible
  # build.
  if(NOT DEFINED TORVI_MAN_DATE)
    string(TIMESTAMP TORVI_MAN_DATE "%Y-%m-%d" UTC)
  endif()
  set(gui_page ${PROJECT_BINARY_DIR}/man/torviflash-gui.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/torviflash-gui.1.in ${gui_page} @ONLY)
  if(TORVI_GZIP)
    add_custom_command(OUTPUT ${gui_page}.gz
      COMMAND ${TORVI_GZIP} -9 -n -c ${gui_page} > ${gui_page}.gz
      DEPENDS ${gui_page}
      COMMENT "Compressing manual page torviflash-gui.1"
      VERBATIM)
    add_custom_target(torvi_gui_man_page ALL DEPENDS ${gui_page}.gz)
    set(gui_page ${gui_page}.gz)
  endif()
  install(FILES ${gui_page}
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT gui)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TORVI_GUI_PACKAGE}
    RENAME copyright
    COMPONENT gui)
endif()

# --- Debian packages ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TORVI_CONSOLE_PACKAGE})
set(CPACK_PACKAGE_VENDOR "TORVI Flash authors")
set(CPACK_PACKAGE_CONTACT "TORVI Flash authors")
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
if(TORVI_HAS_GUI)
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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TORVI Flash authors")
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
