// The boot loader emulator as a process, and a small HEX file for it.
#ifndef TORVI_TEST_EMULATOR_PROCESS_H
#define TORVI_TEST_EMULATOR_PROCESS_H

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Process.h"

// The byte that PagesHex puts at `address`.
inline unsigned char PagesHexByte(unsigned address)
{
    return (unsigned char)((address * 7 + (address >> 6)) & 0xFF);
}

// Records of 16 bytes that fill pages 0 to `pages` - 1, and so page frames
// 0 to `pages`.
inline std::string PagesHex(unsigned pages)
{
    std::string hex;
    for (unsigned address = 0; address < pages * 64; address += 16) {
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        char record[64];
        int at = snprintf(record, sizeof record, ":10%04X00", address);
        for (unsigned i = 0; i < 16; ++i) {
            unsigned byte = PagesHexByte(address + i);
            sum += byte;
            at += snprintf(record + at, sizeof record - at, "%02X", byte);
        }
        snprintf(record + at, sizeof record - at, "%02X\r\n", (256 - sum % 256) % 256);
        hex += record;
    }
    return hex + ":00000001FF\r\n";
}

// 12 records of 16 bytes: pages 0 to 2, and so page frames 0 to 3.
inline std::string ThreePageHex()
{
    return PagesHex(3);
}

// What the emulator's --image file holds after a whole transfer of
// ThreePageHex: page frames 0 to 3 (the bytes of the file, zeros up to the
// end of page 3), and erased bytes beyond.
inline std::string ThreePageImage()
{
    std::string image(9216, '\xFF');
    for (unsigned address = 0; address < 0x100; ++address)
        image[address] = address < 0xC0 ? char(PagesHexByte(address)) : '\0';
    return image;
}

class Emulator {
public:
    explicit Emulator(std::vector<std::string> options)
    {
        options.insert(options.begin(), TORVI_SIM_PATH);
        m_Started = m_Child.Start(options, "/");
        if (m_Started)
            m_Device = m_Child.ReadOutputLine();
    }
    ~Emulator() { m_Child.Signal(SIGTERM); }
    const std::string& Device() const { return m_Device; }
    // The emulator ends by itself after the end frame of a transfer, once it
    // has written its --image and --report files. False when it did not
    // within `seconds`; it is then stopped, which writes the report too.
    bool EndsAfterTheTransfer(double seconds = 10)
    {
        bool ended = m_Child.WaitForExit(seconds);
        if (!ended) {
            m_Child.Signal(SIGTERM);
            m_Child.Wait();
        }
        return ended;
    }

private:
    ChildProcess m_Child;
    bool m_Started = false;
    std::string m_Device;
};

#endif
