// The boot loader emulator serving a pseudo-terminal from a thread of the
// test, and a flasher with the port open on its line.
#ifndef TORVI_TEST_SIM_LINE_H
#define TORVI_TEST_SIM_LINE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <utility>

#include "RecordingView.h"
#include "sim/Simulator.h"

class SimLine {
public:
    explicit SimLine(torvisim::Options options = torvisim::Options()) : m_Sim(std::move(options))
    {
        m_Opened = m_Sim.Open();
        if (m_Opened)
            m_Thread = std::thread([this] {
                // Goes on serving after an end frame, for the test's own
                // requests behind it.
                do
                    m_Result = m_Sim.Run();
                while (m_Result == torvisim::RunResult::EndOfTransfer);
                m_Ended.set_value();
            });
    }
    ~SimLine()
    {
        m_Sim.Stop();
        if (m_Thread.joinable())
            m_Thread.join();
    }

    bool Opened() const { return m_Opened; }
    const std::string& Path() const { return m_Sim.SlavePath(); }
    torvisim::Simulator& Sim() { return m_Sim; }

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

    // Waits until the emulator has stopped serving its line, as it does
    // when the device vanishes; false when it still serves after `timeout`.
    bool WaitUntilEnded(std::chrono::milliseconds timeout)
    {
        return m_Opened && m_EndedFuture.wait_for(timeout) == std::future_status::ready;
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

private:
    torvisim::Simulator m_Sim;
    bool m_Opened = false;
    std::promise<void> m_Ended;
    std::future<void> m_EndedFuture = m_Ended.get_future();
    std::thread m_Thread;
    torvisim::RunResult m_Result = torvisim::RunResult::Failed;
};

#endif
