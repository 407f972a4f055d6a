// The boot loader emulator serving a pseudo-terminal from a thread of the
// test, with the host's own end of its line, and a flasher with the port
// open on that line.
#ifndef TORVI_TEST_SIM_LINE_H
#define TORVI_TEST_SIM_LINE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "HostPort.h"
#include "RecordingView.h"
#include "WireReference.h"
#include "sim/Simulator.h"

namespace torvisim {
// Readable results in test failure messages.
inline void PrintTo(RunResult result, std::ostream* out)
{
    *out << ToString(result);
}
}  // namespace torvisim

class SimLine {
public:
    // How long the thread serves: until the first end frame (its result then
    // tells how the transfer ended), or on after each end frame, for the
    // test's own requests behind it.
    enum Serving { ONE_TRANSFER, EVERY_TRANSFER };

    explicit SimLine(torvisim::Options options = torvisim::Options(),
                     Serving serving = EVERY_TRANSFER)
        : m_Sim(std::move(options))
    {
        m_Opened = m_Sim.Open();
        if (m_Opened)
            m_Thread = std::thread([this, serving] {
                torvisim::RunResult result = m_Sim.Run();
                while (serving == EVERY_TRANSFER && result == torvisim::RunResult::EndOfTransfer)
                    result = m_Sim.Run();
                m_Ended.set_value(result);
            });
    }
    ~SimLine()
    {
        m_Sim.Stop();
        if (m_Thread.joinable())
            m_Thread.join();
    }
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    bool Opened() const { return m_Opened; }
    const std::string& Path() const { return m_Sim.SlavePath(); }
    torvisim::Simulator& Sim() { return m_Sim; }
    torvisim::Report CurrentReport() const { return m_Sim.CurrentReport(); }

    // Waits until the report satisfies `done`; false if it did not in time.
    template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds timeout = GENEROUS)
    {
        return m_Sim.WaitForReport(done, timeout);
    }

    // How the thread's Run() ended, once it did; nothing if not in time.
    std::optional<torvisim::RunResult> WaitForResult(std::chrono::milliseconds timeout)
    {
        if (!m_Opened || m_EndedFuture.wait_for(timeout) != std::future_status::ready)
            return std::nullopt;
        return m_EndedFuture.get();
    }

    // Waits until the emulator has stopped serving its line, as it does
    // when the device vanishes; false when it still serves after `timeout`.
    bool WaitUntilEnded(std::chrono::milliseconds timeout)
    {
        return m_Opened && m_EndedFuture.wait_for(timeout) == std::future_status::ready;
    }

    // Opens the host's end of the line, set as the flasher sets it.
    bool OpenHost() { return m_Opened && host.Open(Path()); }
    // Sends `frame` from the host's end and returns the reply (2 bytes at most).
    std::string Send(const Bytes& frame)
    {
        return host.Write(frame) ? host.Read(2) : std::string("write failed");
    }

    // Everything written before this call has been taken in by the
    // emulator: a connect request behind it is counted once all before it
    // were.
    torvisim::Report Settled()
    {
        unsigned before = m_Sim.CurrentReport().connectRequests;
        Serial.Write(const_cast<char*>("Flash"), 5);
        EXPECT_TRUE(m_Sim.WaitForReport(
            [before](const torvisim::Report& r) { return r.connectRequests > before; },
            std::chrono::seconds(10)));
        return m_Sim.CurrentReport();
    }

    // What the emulator saw once the end frame of the transfer came.
    torvisim::Report AfterEndFrame()
    {
        EXPECT_TRUE(m_Sim.WaitForReport([](const torvisim::Report& r) { return r.endFrames > 0; },
                                        std::chrono::seconds(10)));
        return m_Sim.CurrentReport();
    }

    // Opens the port on the emulator's line as the open phase of a run does.
    bool OpenPort(CTorvi& flasher)
    {
        snprintf(flasher.m_Port, sizeof flasher.m_Port, "%s", Path().c_str());
        return flasher.Init();
    }

    // Opens the port and wakes the boot loader, as a run does before it
    // sends pages; the connect phase paces its requests for real.
    bool Connect(CRecordingView& flasher)
    {
        if (!OpenPort(flasher))
            return false;
        bool realPauses = flasher.realPauses;
        flasher.realPauses = true;
        bool connected = flasher.Connect();
        flasher.realPauses = realPauses;
        return connected;
    }

    // The host's own end of the line, once OpenHost() opened it.
    HostPort host;

private:
    torvisim::Simulator m_Sim;
    bool m_Opened = false;
    std::promise<torvisim::RunResult> m_Ended;
    std::shared_future<torvisim::RunResult> m_EndedFuture = m_Ended.get_future().share();
    std::thread m_Thread;
};

#endif
