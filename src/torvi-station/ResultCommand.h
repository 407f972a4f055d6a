// The command of --on-result: run through /bin/sh -c once for each finished
// device, with the device's result record, one JSON line, on its standard
// input (a label printer, a barcode link). Each runs in a process group of
// its own and is reaped as the station's loop goes round, so that it never
// holds up the flashes or another device; its input is written without
// blocking, and what it has not read by its time bound is dropped; at the
// bound, it is killed with all its group. How each ended is told to the
// station's output, never as the device's outcome.
#ifndef TORVI_STATION_RESULT_COMMAND_H
#define TORVI_STATION_RESULT_COMMAND_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "station/DeviceRun.h"

class CResultCommands {
public:
    // How one command ended: `status` as its record shows it ("exit 0",
    // "exit 3", "signal 15", "killed after 10 s", "not started: ...").
    struct CEnded {
        std::string device;
        bool numbered = false;
        unsigned long long serial = 0;
        std::string status;
        bool failed = false;
        double seconds = 0;
    };
    using Report = void (*)(void* context, const CEnded& ended);

    CResultCommands(const std::string& command, unsigned boundSeconds, Report report,
                    void* context);
    ~CResultCommands();
    CResultCommands(const CResultCommands&) = delete;
    CResultCommands& operator=(const CResultCommands&) = delete;

    // Starts the command for `run`, `record` (one line) its input.
    void Start(const CDeviceRun& run, const char* record, size_t length);
    // Feeds the commands' inputs, reaps the ended ones and kills those past
    // their bound; never waits.
    void Look();
    // Waits until every command has ended, or been killed at its bound.
    void Finish();
    size_t Running() const { return m_Running.size(); }

private:
    struct CCommand {
        pid_t pid = -1;
        int input = -1;
        int exited = -1;  // a pidfd, readable once the command has ended
        std::string pending;
        double started = 0;
        double deadline = 0;
        bool killed = false;
        CEnded ended;
    };

    bool Spawn(CCommand& command, std::string& why);
    void Feed(CCommand& command);
    bool Reap(CCommand& command);
    void CloseInput(CCommand& command);
    double EarliestDeadline() const;

    std::string m_Command;
    unsigned m_Bound;
    Report m_Report;
    void* m_Context;
    std::vector<CCommand> m_Running;
};

#endif
