# Debian's hardening for the builds that ship: Release and RelWithDebInfo,
# and None, the build type of a distribution's package build (debhelper's),
# whose other flags come from the environment. Debug builds stay as they
# are, and configuring one needs no dpkg-buildflags.
#
# The flags are those that dpkg-buildflags gives with every hardening
# feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all): fortify, stack
# protector, format checks, relro and bindnow. Its -g and -O are left to the
# build type, its file prefix map to whoever wants reproducible paths. PIE
# comes from CMAKE_POSITION_INDEPENDENT_CODE, so that it does not hang on the
# compiler's default. The dpkg of Debian 12 knows no stack clash or control
# flow protection yet; the flags that later versions give for them are added
# here when the compiler takes them. A flag that the build's CXXFLAGS or
# LDFLAGS already hold, as they do in a package build, is not given twice.
#
# The sanitizer and fuzz builds keep all of it but _FORTIFY_SOURCE: the
# sanitizers do not look inside glibc's checked __*_chk functions, so
# fortified calls would hide from them the faults they are built to find.

include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

set(TORVI_SHIPPED_CONFIGS Release RelWithDebInfo None)
if(NOT CMAKE_CONFIGURATION_TYPES AND NOT CMAKE_BUILD_TYPE IN_LIST TORVI_SHIPPED_CONFIGS)
  return()
endif()

include(CheckCXXCompilerFlag)

find_program(TORVI_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TORVI_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) is needed for the hardening flags")
endif()

# torvi_dpkg_buildflags(VAR FLAGS): the words of dpkg-buildflags --get FLAGS.
function(torvi_dpkg_buildflags var which)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${TORVI_DPKG_BUILDFLAGS} --get ${which}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(words UNIX_COMMAND "${text}")
  list(FILTER words EXCLUDE REGEX "^(-g.*|-O.*|-f[a-z]*-prefix-map=.*)$")
  separate_arguments(given UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
  if(given)
    list(REMOVE_ITEM words ${given})
  endif()
  if(TORVI_SANITIZE OR TORVI_FUZZ)
    list(FILTER words EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
  endif()
  set(${var} ${words} PARENT_SCOPE)
endfunction()

torvi_dpkg_buildflags(TORVI_HARDENING_CPPFLAGS CPPFLAGS)
torvi_dpkg_buildflags(TORVI_HARDENING_CXXFLAGS CXXFLAGS)
torvi_dpkg_buildflags(TORVI_HARDENING_LDFLAGS LDFLAGS)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  set(TORVI_LATER_DPKG_FLAGS -fstack-clash-protection -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(TORVI_LATER_DPKG_FLAGS -fstack-clash-protection -mbranch-protection=standard)
else()
  set(TORVI_LATER_DPKG_FLAGS -fstack-clash-protection)
endif()
foreach(flag IN LISTS TORVI_LATER_DPKG_FLAGS)
  string(MAKE_C_IDENTIFIER "TORVI_CXX_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  separate_arguments(given UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  if(${has_flag} AND NOT flag IN_LIST TORVI_HARDENING_CXXFLAGS AND NOT flag IN_LIST given)
    list(APPEND TORVI_HARDENING_CXXFLAGS ${flag})
  endif()
endforeach()

string(REPLACE ";" "," TORVI_SHIPPED_CONFIG "$<CONFIG:${TORVI_SHIPPED_CONFIGS}>")
foreach(flag IN LISTS TORVI_HARDENING_CPPFLAGS TORVI_HARDENING_CXXFLAGS)
  add_compile_options("$<${TORVI_SHIPPED_CONFIG}:${flag}>")
endforeach()
foreach(flag IN LISTS TORVI_HARDENING_LDFLAGS)
  add_link_options("$<${TORVI_SHIPPED_CONFIG}:${flag}>")
endforeach()
