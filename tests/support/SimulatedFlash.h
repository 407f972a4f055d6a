// A whole flashing run of the flasher against the emulator in one process,
// in simulated time (SimulatedClock.h): the emulator takes the command line
// of torvi-sim, the flasher the settings of a run, and what the device holds
// afterwards is compared by the test with an independent decode of the file.
#ifndef TORVI_TEST_SIMULATED_FLASH_H
#define TORVI_TEST_SIMULATED_FLASH_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RecordingView.h"
#include "SimulatedClock.h"
#include "serial/LineTime.h"
#include "sim/Options.h"
#include "sim/Simulator.h"

struct SimulatedFlash {
    RunOutcome outcome = RunOutcome::PortNotOpened;
    std::string port;                  // the emulator's device, which the calls name
    std::vector<std::string> calls;    // the view's calls, as CRecordingView keeps them
    std::vector<std::string> reasons;  // the reason lines
    torvisim::Report device;           // what the emulator saw and holds
    double seconds = 0;                // the run's length in simulated time
    unsigned lostDeliveries = 0;       // see SimulatedClock::LostDeliveries
    BootHeard boot = BootHeard::NotChecked;
    std::string bootText;  // what the boot check heard
};

struct SimulatedSettings {
    std::string hexFile;
    unsigned replyWait = 1;  // seconds, line 4 of TorviFl.ini
    unsigned tries = 10;
    unsigned connectTimeout = 5;
    long long start = 1000250000;  // where the clock starts, microseconds
    CBootCheck boot;               // none by default, as the console makes no check
    // Called at every ViewUpdate of the run, as a front end's would be.
    std::function<void(CRecordingView&)> onViewUpdate;
};

// torvi-sim's options from its command line.
inline torvisim::Options EmulatorOptions(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "torvi-sim");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    torvisim::ParsedCommandLine parsed = torvisim::ParseCommandLine(int(argv.size()), argv.data());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.options.sim;
}

// Runs Programm() against an emulator with `emulator` (torvi-sim's options)
// until the flasher is done and the emulator has taken the end frame, or
// ten simulated seconds after the flasher is done without it.
inline SimulatedFlash FlashInSimulatedTime(const std::vector<std::string>& emulator,
                                           const SimulatedSettings& settings)
{
    SimulatedFlash flash;
    SimulatedClock clock(2, settings.start);
    torvisim::Simulator sim(EmulatorOptions(emulator));
    if (!sim.Open()) {
        ADD_FAILURE() << "the emulator did not open: " << sim.Error();
        return flash;
    }
    std::atomic<bool> deviceDone {false};
    std::thread device([&] {
        clock.Join(LineEnd::Device);
        sim.Run();
        deviceDone = true;
        clock.Leave();
    });

    clock.Join(LineEnd::Host);
    const long long begun = MonotonicMicroseconds();
    CRecordingView flasher;
    flasher.realPauses = true;
    snprintf(flasher.m_Port, sizeof flasher.m_Port, "%s", sim.SlavePath().c_str());
    snprintf(flasher.m_HexFile, sizeof flasher.m_HexFile, "%s", settings.hexFile.c_str());
    flasher.m_FlashTimeout = settings.replyWait;
    flasher.m_MaxTry = settings.tries;
    flasher.m_ConnectTimeout = settings.connectTimeout;
    flasher.m_BootCheck = settings.boot;
    flasher.onViewUpdate = settings.onViewUpdate;
    flasher.Programm();
    flash.seconds = double(MonotonicMicroseconds() - begun) / 1e6;
    clock.Leave();

    // Outside the members now, this wait lets the emulator's time run on.
    if (!deviceDone)
        SleepUntilMicroseconds(MonotonicMicroseconds() + 10000000);
    sim.Stop();
    device.join();

    flash.outcome = flasher.m_Outcome;
    flash.port = sim.SlavePath();
    flash.calls = flasher.calls;
    flash.reasons = flasher.reasons;
    flash.device = sim.CurrentReport();
    flash.lostDeliveries = clock.LostDeliveries();
    flash.boot = flasher.m_Boot;
    flash.bootText = flasher.m_BootText;
    return flash;
}

// The device's image as a string, empty when it took no end frame.
inline std::string DeviceImage(const SimulatedFlash& flash)
{
    if (flash.device.endFrames == flash.device.refusedEndFrames)
        return std::string();
    return std::string(flash.device.image.begin(), flash.device.image.end());
}

#endif
