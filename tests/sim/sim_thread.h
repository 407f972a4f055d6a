// An in-process emulator serving its line on a thread of its own.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <thread>

#include "sim/Simulator.h"

namespace torvisim {
// Readable results in test failure messages.
inline void PrintTo(RunResult result, std::ostream* out) { *out << ToString(result); }
}  // namespace torvisim

namespace simtest {

class SimThread {
 public:
  explicit SimThread(torvisim::Options options = {});
  ~SimThread();  // stops and joins
  SimThread(const SimThread&) = delete;
  SimThread& operator=(const SimThread&) = delete;

  // Opens the line and starts Run() on the thread (once more after each
  // EndOfTransfer if `serveAgain`).
  bool Start(bool serveAgain = false);
  // The result of Run(), once it returned; nothing if it did not in time.
  std::optional<torvisim::RunResult> WaitForResult(std::chrono::milliseconds timeout);

  torvisim::Simulator& sim() { return sim_; }
  const std::string& SlavePath() const { return sim_.SlavePath(); }

  // Waits until the report satisfies `done`; false if it did not in time.
  template <typename Done>
  bool WaitFor(Done done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    return sim_.WaitForReport(done, timeout);
  }

 private:
  torvisim::Simulator sim_;
  std::promise<torvisim::RunResult> promise_;
  std::future<torvisim::RunResult> result_;
  std::thread thread_;
};

}  // namespace simtest
