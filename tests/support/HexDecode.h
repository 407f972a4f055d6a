// What a device holds after a whole transfer of a HEX file, decoded by
// srec_cat, not by the flasher's loader: the file's bytes from address 0,
// zeros up to the end of the page frames sent, erased bytes (0xFF) beyond.
#ifndef TORVI_TEST_HEX_DECODE_H
#define TORVI_TEST_HEX_DECODE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

inline bool HaveSrecCat()
{
    return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

// `frames`: the page frames a transfer sends, its pages and the one after.
// Empty when srec_cat failed.
inline std::string SrecCatImage(const std::string& hexPath, unsigned frames)
{
    std::string binary = hexPath + ".srec_cat.bin";
    char command[4096];
    snprintf(command, sizeof command,
             "srec_cat '%s' -intel -crop 0 0x%X -fill 0x00 0 0x%X -o '%s' -binary", hexPath.c_str(),
             frames * 64, frames * 64, binary.c_str());
    if (std::system(command) != 0)
        return std::string();
    std::ifstream in(binary, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(binary.c_str());
    image.resize(9216, '\xFF');
    return image;
}

#endif
