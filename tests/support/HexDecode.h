// The HEX file as srec_cat reads it: the independent decode that a flashed
// device is compared with.
#ifndef TORVI_TEST_HEX_DECODE_H
#define TORVI_TEST_HEX_DECODE_H

#include <unistd.h>

#include <string>

#include "Process.h"
#include "TempDir.h"

inline bool HaveSrecCat()
{
    return access("/usr/bin/srec_cat", X_OK) == 0;
}

// The bytes from address 0 to the file's last data byte; empty when
// srec_cat fails.
inline std::string SrecCatImage(const std::string& hexPath)
{
    TempDir dir;
    ProcessResult run = RunProcess(
        {"/usr/bin/srec_cat", hexPath, "-intel", "-o", dir.File("image.bin"), "-binary"}, "/");
    return run.status == 0 ? dir.Read("image.bin") : std::string();
}

#endif
