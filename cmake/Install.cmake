# Install rules.
#
#   cmake --install BUILD [--prefix DIR] [--strip]   installs everything built:
#   torviflash, torvi-station, torvi-sim, torvi-line and, with TORVI_BUILD_GUI,
#   torviflash-gui; with TORVI_INSTALL_DATA (on by default) also the manual
#   pages, the bash completion, the desktop entry, the icon and the udev
#   example.
#
# The Debian packages are made by debian/ (dpkg-buildpackage), which installs
# the programs with these rules and every other file with its own dh_install*
# files, from packaging/ and from the manual pages configured here.

include(GNUInstallDirs)

set(TORVI_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TORVI_GUI_PAGE torviflash-gui.1)

# The manual pages carry the date of the release.
set(TORVI_MAN_DATE ${TORVI_RELEASE_DATE})

# torvi_install_program(TARGET): a stripped install (--strip) also drops the
# compilers' .comment and .note sections, as Debian's dh_strip does.
function(torvi_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endfunction()

# --- Programs -----------------------------------------------------------

torvi_install_program(torviflash)
torvi_install_program(torvi-station)
torvi_install_program(torvi-sim)
torvi_install_program(torvi-line)
if(TORVI_BUILD_GUI)
  torvi_install_program(torviflash-gui)
endif()

# --- Manual pages (section 1) ---------------------------------------------
# Every man/NAME.1.in is configured into BUILD/man/NAME.1 with the version
# and the date of the release; the page of torviflash-gui only with the Qt
# front end.

file(GLOB TORVI_MAN_TEMPLATES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1.in)
set(TORVI_MAN_PAGES)
foreach(template IN LISTS TORVI_MAN_TEMPLATES)
  get_filename_component(page ${template} NAME_WLE)
  if(page STREQUAL TORVI_GUI_PAGE AND NOT TORVI_BUILD_GUI)
    continue()
  endif()
  configure_file(${template} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  list(APPEND TORVI_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${page})
endforeach()

if(NOT TORVI_INSTALL_DATA)
  return()
endif()

find_program(TORVI_GZIP gzip REQUIRED)

# The pages are installed compressed, as Debian does it.
set(TORVI_MAN_GZ)
foreach(page IN LISTS TORVI_MAN_PAGES)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${TORVI_GZIP} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page}
    COMMENT "Compressing ${page}"
    VERBATIM)
  list(APPEND TORVI_MAN_GZ ${page}.gz)
endforeach()
add_custom_target(torvi_man_pages ALL DEPENDS ${TORVI_MAN_GZ})
install(FILES ${TORVI_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# --- Other files --------------------------------------------------------

# bash-completion loads a command's completion from the file of its name.
foreach(command torviflash torvi-station torvi-sim torvi-line)
  install(FILES ${TORVI_BASH_COMPLETION}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${command})
endforeach()

# An example only: the adapter's ids are the user's.
install(FILES ${TORVI_PACKAGING_DIR}/60-torviflash.rules
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/torviflash/examples)

if(TORVI_BUILD_GUI)
  install(FILES ${TORVI_PACKAGING_DIR}/torviflash-gui.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TORVI_PACKAGING_DIR}/torviflash-gui.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
