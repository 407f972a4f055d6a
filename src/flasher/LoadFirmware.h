// The firmware loader: reads a firmware file into a value, the image with
// its page range, or the texts of its refusal. Intel HEX, Motorola
// S-records or an ELF file for the AVR, as the file's first bytes tell;
// only a regular file is read.
#ifndef TORVI_LOAD_FIRMWARE_H
#define TORVI_LOAD_FIRMWARE_H

#include <cstdio>

#include "flasher/FirmwareImage.h"

// Loads the file at `path` (empty: no file, refused as missing).
CFirmwareLoad LoadFirmware(const char* path);
// As LoadFirmware, from `file`, an open handle on what `path` names (the
// texts name `path`); the file is closed.
CFirmwareLoad LoadFirmwareFrom(FILE* file, const char* path);

#endif
