// torvi-sim: the TORVI boot loader emulator as a program.
#include <csignal>
#include <cstdio>
#include <string>

#include "flasher/TorviVersion.h"
#include "sim/Options.h"
#include "sim/OutputFiles.h"
#include "sim/Simulator.h"

namespace {

torvisim::Simulator* g_simulator = nullptr;

extern "C" void OnStopSignal(int)
{
    if (g_simulator != nullptr)
        g_simulator->Stop();
}

void SetStopSignals(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void PrintError(const std::string& message)
{
    std::fprintf(stderr, "torvi-sim: %s\n", message.c_str());
}

bool WriteTransferFiles(const torvisim::ProgramOptions& options, const torvisim::Report& report)
{
    std::string error;
    bool ok = true;
    if (!options.imagePath.empty() && !torvisim::WriteImageFile(options.imagePath, report, error)) {
        PrintError(error);
        ok = false;
    }
    if (!options.hexPath.empty() && !torvisim::WriteHexFile(options.hexPath, report, error)) {
        PrintError(error);
        ok = false;
    }
    return ok;
}

// A device that starts its application after the end frame does not hang
// up its line: the emulator keeps it open until the host has closed it, so
// that neither the host's wait for the end frame to leave (tcdrain) nor its
// wait for a reply that would refuse the end frame meets a hang-up that no
// device would make. Where something else holds the line too (a serial
// server), it ends anyway once that wait is surely over: a second, and
// four times the device's reply delay with the line's own delays.
void KeepTheLineAfterTheEndFrame(torvisim::Simulator& simulator, const torvisim::Options& options)
{
    const unsigned FRAME_WIRE_MS = 280;
    unsigned replyMs = options.replyDelayMs + options.chunkPeriodMs +
                       (options.wireTime ? FRAME_WIRE_MS : 0) + options.byteGapUs / 500;
    simulator.Linger(std::chrono::milliseconds(1000 + 4 * replyMs));
}

int Serve(torvisim::Simulator& simulator, const torvisim::ProgramOptions& options)
{
    for (;;) {
        const torvisim::RunResult result = simulator.Run();
        if (result == torvisim::RunResult::Failed) {
            PrintError(simulator.Error());
            return 1;
        }
        if (result != torvisim::RunResult::EndOfTransfer)
            return 0;
        if (!WriteTransferFiles(options, simulator.CurrentReport()))
            return 1;
        if (!options.keepRunning) {
            KeepTheLineAfterTheEndFrame(simulator, options.sim);
            return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const torvisim::ParsedCommandLine parsed = torvisim::ParseCommandLine(argc, argv);
    if (!parsed.ok) {
        PrintError(parsed.error);
        std::fprintf(stderr, "Try 'torvi-sim --help'.\n");
        return 2;
    }
    const torvisim::ProgramOptions& options = parsed.options;
    if (options.help) {
        std::fputs(torvisim::UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs("torvi-sim (TORVI Flash) " TORVI_VERSION "\n", stdout);
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    torvisim::Simulator simulator(options.sim);
    if (!simulator.Open()) {
        PrintError(simulator.Error());
        return 1;
    }
    g_simulator = &simulator;
    SetStopSignals(OnStopSignal);
    std::printf("%s\n", simulator.SlavePath().c_str());
    std::fflush(stdout);

    int status = Serve(simulator, options);
    std::string error;
    if (!options.reportPath.empty() &&
        !torvisim::WriteReportFile(options.reportPath, simulator.CurrentReport(), error)) {
        PrintError(error);
        status = 1;
    }
    SetStopSignals(SIG_DFL);
    g_simulator = nullptr;
    return status;
}
