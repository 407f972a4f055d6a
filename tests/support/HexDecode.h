// The HEX file as srec_cat decodes it, not as the flasher's loader does: the
// independent decode that a flashed device is compared with.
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

// The bytes from address 0 to the file's last data byte, gaps as zeros;
// empty when srec_cat fails.
inline std::string SrecCatImage(const std::string& hexPath)
{
    TempDir dir;
    ProcessResult run = RunProcess(
        {"/usr/bin/srec_cat", hexPath, "-intel", "-o", dir.File("image.bin"), "-binary"}, "/");
    return run.status == 0 ? dir.Read("image.bin") : std::string();
}

// What the device's 9216 bytes hold after a whole transfer of the file that
// sent `frames` page frames (its pages and the one after): the decode, zeros
// up to the end of the last frame, erased bytes (0xFF) beyond. Empty when
// srec_cat fails.
inline std::string SrecCatDeviceImage(const std::string& hexPath, unsigned frames)
{
    TempDir dir;
    const std::string end = std::to_string(frames * 64);
    ProcessResult run =
        RunProcess({"/usr/bin/srec_cat", hexPath, "-intel", "-crop", "0", end, "-fill", "0x00", "0",
                    end, "-o", dir.File("image.bin"), "-binary"},
                   "/");
    if (run.status != 0)
        return std::string();
    std::string image = dir.Read("image.bin");
    image.resize(9216, '\xFF');
    return image;
}

#endif
