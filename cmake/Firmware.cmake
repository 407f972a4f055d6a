# The TORVI's own firmware (firmware/): the boot loader and the sample
# application for its ATmega8, cross-compiled with avr-gcc as a project of
# its own. Built with everything else whenever avr-gcc is on the path and
# the tests or the benchmark are built: the chip tests (tests/chip) and the
# benchmark's chip run need it, the programs and their packages do not.
set(TORVI_CHIP_F_CPU 8000000)
if(NOT (TORVI_BUILD_TESTS OR TORVI_BUILD_BENCH))
  return()
endif()
find_program(TORVI_AVR_GCC avr-gcc)
if(TORVI_AVR_GCC)
  include(ExternalProject)
  set(TORVI_FIRMWARE_DIR ${PROJECT_BINARY_DIR}/firmware)
  ExternalProject_Add(torvi_firmware
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/firmware
    BINARY_DIR ${TORVI_FIRMWARE_DIR}
    CMAKE_ARGS -DTORVI_F_CPU=${TORVI_CHIP_F_CPU}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${TORVI_FIRMWARE_DIR}/torvi-boot.elf ${TORVI_FIRMWARE_DIR}/torvi-boot.hex
      ${TORVI_FIRMWARE_DIR}/blink.hex ${TORVI_FIRMWARE_DIR}/blink.elf)
  set(TORVI_BOOT_ELF ${TORVI_FIRMWARE_DIR}/torvi-boot.elf)
  set(TORVI_BOOT_HEX ${TORVI_FIRMWARE_DIR}/torvi-boot.hex)
  set(TORVI_BLINK_HEX ${TORVI_FIRMWARE_DIR}/blink.hex)
  set(TORVI_BLINK_ELF ${TORVI_FIRMWARE_DIR}/blink.elf)
else()
  message(STATUS "avr-gcc not found: no firmware, no chip tests")
endif()
