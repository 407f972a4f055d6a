// The emulated TORVI boot loader on a pseudo-terminal.
//
// Usable in-process: Open() on the test's thread, Run() on a std::thread, the
// flasher under test opens SlavePath(); Stop(), CurrentReport() and
// WaitForReport() may be called from any thread.
//
// A byte from the host goes from the pseudo-terminal (PtyLine) over the wire
// (InboundWire) into the decoder (Decoder), which cuts units; the boot loader
// (BootLoader) answers them, one at a time if the device is busy
// (BusyDevice); the answers are timed (ReplyTiming), queued (OutputQueue) and
// handed over to the host as the line does (Delivery).
#ifndef TORVI_SIM_SIMULATOR_H
#define TORVI_SIM_SIMULATOR_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "sim/BootLoader.h"
#include "sim/BusyDevice.h"
#include "sim/Clock.h"
#include "sim/Decoder.h"
#include "sim/Delivery.h"
#include "sim/InboundWire.h"
#include "sim/Options.h"
#include "sim/OutputQueue.h"
#include "sim/PtyLine.h"
#include "sim/ReplyTiming.h"
#include "sim/Report.h"
#include "sim/WakePipe.h"

namespace torvisim {

enum class RunResult {
    EndOfTransfer,  // an end frame came (and every reply before it went out)
    Stopped,        // Stop() was called
    Vanished,       // the line was closed on purpose (Options::vanishAfterPage)
    Failed,         // not open, or the line failed; see Error()
};

const char* ToString(RunResult result);

class Simulator {
public:
    explicit Simulator(Options options);
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the pty and the link; false with Error() set on failure.
    bool Open();
    const std::string& SlavePath() const { return m_Line.SlavePath(); }
    const std::string& Error() const { return m_Error; }
    // Where the ticks of Options::chunkPeriodMs count from: set by Open().
    TimePoint TickOrigin() const { return m_Delivery.Origin(); }

    // Serves the line until an end frame, Stop() or the vanish. Call again to
    // serve the next transfer; after Stop() it returns Stopped at once.
    RunResult Run();
    // Thread-safe and async-signal-safe; sticky.
    void Stop() noexcept;
    // After the last transfer: keeps the line as a device that starts its
    // application leaves it, reading and ignoring what comes, until the host
    // has closed its end, Stop() or `limit`. No transfer follows.
    void Linger(std::chrono::milliseconds limit);

    Report CurrentReport() const;
    // Waits until `done(report)` holds or `timeout` passes; true if it holds.
    bool WaitForReport(const std::function<bool(const Report&)>& done,
                       std::chrono::milliseconds timeout) const;

private:
    enum class Wake { Ready, Stop, Error };
    enum class LineState {
        Serving,   // the host's units are taken and answered
        Ending,    // an end frame came: the answers before it still go out
        Draining,  // to vanish once the host has read the last reply
        Gone,      // vanished: both ends closed
    };

    void LookAtHost(TimePoint now);
    void TakeArrivals(TimePoint now);
    void HandleUnits(TimePoint now);
    void Drop(const Unit& unit);
    bool Schedule(const Response& response, TimePoint start);
    void Work(const Response& response, TimePoint start);
    void StartWork(const Response& response, TimePoint start);
    void EndWork(TimePoint at);
    bool FlushDue(TimePoint now);
    bool Write(const Batch& batch);
    bool TakeWrittenLocked(std::size_t count);  // m_Mutex held; true if a reply went out whole
    void CountLocked(OutputKind kind);          // m_Mutex held
    bool Drained(TimePoint now) const;
    std::optional<TimePoint> NextWake(TimePoint now) const;
    Wake WaitForEvents(TimePoint now);
    bool ReadLine(TimePoint now);
    bool Fail(const std::string& what);
    void Vanish();

    Options m_Options;
    PtyLine m_Line;
    WakePipe m_Wake;
    InboundWire m_Inbound;
    Decoder m_Decoder;
    BootLoader m_BootLoader;
    BusyDevice m_Device;
    ReplyTiming m_Timing;
    Delivery m_Delivery;
    OutputQueue m_Outputs;
    std::string m_Error;

    LineState m_State = LineState::Serving;
    TimePoint m_DrainStart {};  // when Draining began
    std::atomic<bool> m_StopRequested {false};
    static_assert(std::atomic<bool>::is_always_lock_free, "Stop() must be async-signal-safe");

    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    Report m_Report;  // guarded by m_Mutex
};

}  // namespace torvisim

#endif  // TORVI_SIM_SIMULATOR_H
