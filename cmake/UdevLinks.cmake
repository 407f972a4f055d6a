# The names that the shipped udev example (packaging/60-torviflash.rules)
# makes under /dev with SYMLINK+="...", read from that file whenever the
# build is configured, so that the one list is the rule itself. The GUI's
# port list takes them from "serial/UdevLinks.h", the bash completion from
# its configured file. Only names without udev's substitutions (% and $)
# are taken: a pattern names no file.

set(TORVI_UDEV_RULES ${PROJECT_SOURCE_DIR}/packaging/60-torviflash.rules)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TORVI_UDEV_RULES})

file(STRINGS ${TORVI_UDEV_RULES} rule_lines REGEX "SYMLINK\\+?=\"[^\"]*\"")
set(TORVI_UDEV_LINKS)
foreach(line IN LISTS rule_lines)
  string(REGEX MATCHALL "SYMLINK\\+?=\"[^\"]*\"" assignments "${line}")
  foreach(assignment IN LISTS assignments)
    string(REGEX REPLACE "^SYMLINK\\+?=\"([^\"]*)\"$" "\\1" names "${assignment}")
    string(REGEX REPLACE "[ \t]+" ";" names "${names}")
    foreach(name IN LISTS names)
      if(name MATCHES "^[A-Za-z0-9._+-][A-Za-z0-9._+/-]*$")
        list(APPEND TORVI_UDEV_LINKS ${name})
      endif()
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES TORVI_UDEV_LINKS)

set(TORVI_UDEV_LINKS_CXX "")
foreach(name IN LISTS TORVI_UDEV_LINKS)
  string(APPEND TORVI_UDEV_LINKS_CXX "\"${name}\", ")
endforeach()
list(JOIN TORVI_UDEV_LINKS " " TORVI_UDEV_LINKS_SH)

configure_file(${PROJECT_SOURCE_DIR}/src/serial/UdevLinks.h.in
  ${TORVI_GENERATED_DIR}/serial/UdevLinks.h @ONLY)
set(TORVI_BASH_COMPLETION ${PROJECT_BINARY_DIR}/packaging/torviflash.bash-completion)
configure_file(${PROJECT_SOURCE_DIR}/packaging/torviflash.bash-completion.in
  ${TORVI_BASH_COMPLETION} @ONLY)
