// The emulated TORVI boot loader on a pseudo-terminal.
//
// Usable in-process: Open() on the test's thread, Run() on a std::thread, the
// flasher under test opens SlavePath(); Stop(), report() and WaitForReport()
// may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/decoder.h"
#include "sim/delivery.h"
#include "sim/options.h"
#include "sim/output_queue.h"
#include "sim/pty_line.h"
#include "sim/reply_timing.h"
#include "sim/report.h"
#include "sim/wake_pipe.h"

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
  const std::string& SlavePath() const { return line_.SlavePath(); }
  const std::string& Error() const { return error_; }
  // Where the ticks of Options::chunkPeriodMs count from: set by Open().
  TimePoint TickOrigin() const { return delivery_.Origin(); }

  // Serves the line until an end frame, Stop() or the vanish. Call again to
  // serve the next transfer; after Stop() it returns Stopped at once.
  RunResult Run();
  // Thread-safe and async-signal-safe; sticky.
  void Stop() noexcept;

  Report report() const;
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
  bool TakeWrittenLocked(std::size_t count);  // mutex_ held; true if a reply went out whole
  void CountLocked(OutputKind kind);  // mutex_ held
  bool Drained(TimePoint now) const;
  std::optional<TimePoint> NextWake(TimePoint now) const;
  Wake WaitForEvents(TimePoint now);
  bool ReadLine(TimePoint now);
  bool Fail(const std::string& what);
  void Vanish();

  Options options_;
  PtyLine line_;
  WakePipe wake_;
  Decoder decoder_;
  BootLoader bootLoader_;
  ReplyTiming timing_;
  Delivery delivery_;
  OutputQueue outputs_;
  std::string error_;

  // The one frame a busy device (Busy::Queue, Busy::Drop) works on lasts from
  // its arrival until its reply went out, or until the reply would have been
  // due when it has none (workEndsAt_).
  bool busy_ = false;
  std::optional<TimePoint> workEndsAt_;
  std::deque<Response> waiting_;  // Busy::Queue: frames in turn, bounded

  bool endOfTransfer_ = false;
  bool writeBlocked_ = false;
  bool draining_ = false;
  bool vanished_ = false;
  TimePoint drainStart_{};
  std::atomic<bool> stopRequested_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "Stop() must be async-signal-safe");

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Report report_;  // guarded by mutex_
};

}  // namespace torvisim
