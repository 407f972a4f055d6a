# Cross-compiling for the TORVI's ATmega8 with Debian's gcc-avr, binutils-avr
# and avr-libc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)
find_program(CMAKE_C_COMPILER avr-gcc REQUIRED)
find_program(TORVI_AVR_OBJCOPY avr-objcopy REQUIRED)
find_program(TORVI_AVR_SIZE avr-size REQUIRED)
set(CMAKE_C_FLAGS_INIT "-mmcu=atmega8")
# The compiler check links no program: there is no C library start-up for a
# bare test program to rely on.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
