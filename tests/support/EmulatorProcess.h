// The boot loader emulator as a process, and what it receives of a small
// HEX file.
#ifndef TORVI_TEST_EMULATOR_PROCESS_H
#define TORVI_TEST_EMULATOR_PROCESS_H

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HexWriter.h"
#include "Process.h"

// What the emulator's --image file holds after a whole transfer of
// PagesHex(pages): page frames 0 to `pages` (the bytes of the file, zeros up
// to the end of the last frame), and erased bytes beyond.
inline std::string PagesImage(unsigned pages)
{
    std::string image(9216, '\xFF');
    for (unsigned address = 0; address < (pages + 1) * 64; ++address)
        image[address] = address < pages * 64 ? char(PagesHexByte(address)) : '\0';
    return image;
}

// ThreePageHex's: page frames 0 to 3.
inline std::string ThreePageImage()
{
    return PagesImage(3);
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

    // Stops it (SIGTERM) and waits for its end; it writes its --report
    // file first.
    void Stop()
    {
        m_Child.Signal(SIGTERM);
        m_Child.Wait();
    }

private:
    ChildProcess m_Child;
    bool m_Started = false;
    std::string m_Device;
};

#endif
