// The emulated TORVI boot loader on a pseudo-terminal.
//
// Usable in-process: Open() on the test's thread, Run() on a std::thread, the
// flasher under test opens SlavePath(); Stop(), CurrentReport() and
// WaitForReport() may be called from any thread.
#ifndef TORVI_SIM_SIMULATOR_H
#define TORVI_SIM_SIMULATOR_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/BootLoader.h"
#include "sim/Options.h"
#include "sim/PtyLine.h"
#include "sim/Wire.h"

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

    Report CurrentReport() const;
    // Waits until `done(report)` holds or `timeout` passes; true if it holds.
    bool WaitForReport(const std::function<bool(const Report&)>& done,
                       std::chrono::milliseconds timeout) const;

private:
    enum class Wake { Ready, Stop, Error };

    void HandleUnits(TimePoint now);
    bool MustDrop(const Unit& unit) const;
    void Drop(const Unit& unit);
    bool Schedule(const Response& response, TimePoint start);
    void Work(const Response& response, TimePoint start);
    void StartWork(const Response& response, TimePoint start);
    void EndWork(TimePoint at);
    TimePoint FrontRelease() const;
    bool FlushDue(TimePoint now);
    bool WriteFront(TimePoint now);
    std::string DueBytes(TimePoint now, std::vector<TimePoint>& dues) const;
    bool WriteBytes(const std::string& bytes, std::size_t& written, bool& replyOut);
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
    Decoder m_Decoder;
    BootLoader m_BootLoader;
    ReplyTiming m_Timing;
    Delivery m_Delivery;
    OutputQueue m_Outputs;
    std::string m_Error;

    // The one frame a busy device (Busy::Queue, Busy::Drop) works on lasts from
    // its arrival until its reply went out, or until the reply would have been
    // due when it has none (m_WorkEndsAt).
    bool m_Busy = false;
    std::optional<TimePoint> m_WorkEndsAt;
    std::deque<Response> m_Waiting;  // Busy::Queue: frames in turn, bounded

    bool m_EndOfTransfer = false;
    bool m_WriteBlocked = false;
    bool m_Draining = false;
    bool m_Vanished = false;
    TimePoint m_DrainStart {};
    std::atomic<bool> m_StopRequested {false};
    static_assert(std::atomic<bool>::is_always_lock_free, "Stop() must be async-signal-safe");

    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    Report m_Report;  // guarded by m_Mutex
};

}  // namespace torvisim

#endif  // TORVI_SIM_SIMULATOR_H
