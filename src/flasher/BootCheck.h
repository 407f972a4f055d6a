// The boot check: after the end frame, the application that was flashed is
// listened to until it writes an expected text. What it is asked to do, and
// what came of it.
#ifndef TORVI_BOOT_CHECK_H
#define TORVI_BOOT_CHECK_H

#include "flasher/LinkTimings.h"

// The longest text the application may be expected to write, and the most
// of what it wrote that a run keeps.
constexpr unsigned BOOT_EXPECT_SIZE = 129;
constexpr unsigned BOOT_TEXT_SIZE = 257;
// The boot wait's range and default, and the boot loader's own speed (the
// boot speed's default), are in LinkTimings.h.

struct CBootCheck {
    // The text the application writes when it starts; empty: no check.
    char expect[BOOT_EXPECT_SIZE] = {};
    unsigned waitSeconds = BOOT_WAIT_DEFAULT;
    unsigned baud = BOOT_LOADER_BAUD;

    bool Set() const { return expect[0] != '\0'; }
};

enum class BootHeard { NotChecked, Heard, NotHeard };

// The code of a boot result in the records: "not-checked", "heard" or
// "not-heard".
const char* BootCode(BootHeard heard);

#endif
