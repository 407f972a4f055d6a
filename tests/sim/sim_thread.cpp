/*
 * Runs a simulator on a background thread and passes the final Run() result back through a
 * one-shot promise and future.
 */
#include "sim_thread.h"

#include <utility>

namespace simtest {

SimThread::SimThread(torvisim::Options options) : sim_(std::move(options)), result_(promise_.get_future()) {}

SimThread::~SimThread() {
  sim_.Stop();
  if (thread_.joinable()) thread_.join();
}

bool SimThread::Start(bool serveAgain) {
  if (!sim_.Open()) return false;
  thread_ = std::thread([this, serveAgain] {
    torvisim::RunResult result = sim_.Run();
    while (serveAgain && result == torvisim::RunResult::EndOfTransfer) result = sim_.Run();
    promise_.set_value(result);
  });
  return true;
}

std::optional<torvisim::RunResult> SimThread::WaitForResult(std::chrono::milliseconds timeout) {
  if (result_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  // get() uses the future up, so a result can be fetched once; a timeout above leaves it intact.
  return result_.get();
}

}  // namespace simtest
