/*
 * Runs a simulated boot loader behind a line, in one poll loop. Bytes read from the line go to the
 * decoder, finished units go to the boot loader, and its responses become timed outputs that wait
 * in a queue until due. Open() must succeed before Run(), which returns at the end of a transfer,
 * on a stop, on a failure or once the line has vanished. The report is shared under the mutex, so
 * other threads can watch it; decoder, queue and drain state have no lock and belong to the thread
 * in Run().
 */
#include "sim/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace torvisim {

namespace {

// While the line waits to vanish: how often to look whether the host has
// read the last reply, and how long to wait for that at most.
constexpr std::chrono::milliseconds kDrainCheck{10};
constexpr std::chrono::milliseconds kDrainLimit{1000};
constexpr std::size_t kReadChunk = 256;

// Without a wake time the result is -1, so poll waits for events alone. The rest is rounded up:
// 0.4 ms left gives 1, where 0 would make the loop spin until the time came. Longer waits are cut
// to 60000 and worked out anew next round.
int PollTimeoutMs(std::optional<TimePoint> wake, TimePoint now) {
  if (!wake) return -1;
  if (*wake <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
  return static_cast<int>(std::min<long long>(left, 60000));
}

}  // namespace

const char* ToString(RunResult result) {
  switch (result) {
    case RunResult::EndOfTransfer: return "end of transfer";
    case RunResult::Stopped: return "stopped";
    case RunResult::Vanished: return "vanished";
    case RunResult::Failed: return "failed";
  }
  return "?";
}

Simulator::Simulator(Options options)
    : options_(std::move(options)), bootLoader_(options_), timing_(options_) {
  // A failure here only leaves its text in error_; Open() tries again and reports it.
  wake_.Open(error_);
}

bool Simulator::Open() {
  if (!wake_.Open(error_)) return false;
  error_.clear();
  return line_.Open(options_.linkPath, error_);
}

void Simulator::Stop() noexcept {
  // Set before the notify, so a loop that wakes already finds the flag.
  stopRequested_.store(true);
  wake_.Notify();
}

Report Simulator::report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return report_;
}

bool Simulator::WaitForReport(const std::function<bool(const Report&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, so it must not call report(). On timeout the result is
  // its last answer.
  return changed_.wait_for(lock, timeout, [&] { return done(report_); });
}

RunResult Simulator::Run() {
  if (vanished_) return RunResult::Vanished;
  if (!line_.IsOpen()) {
    error_ = "the line is not open";
    return RunResult::Failed;
  }
  for (;;) {
    if (stopRequested_.load()) return RunResult::Stopped;
    const TimePoint now = Clock::now();
    if (!draining_ && !endOfTransfer_) HandleUnits(now);
    if (!FlushDue(now)) return RunResult::Failed;
    if (draining_ && Drained(now)) {
      Vanish();
      return RunResult::Vanished;
    }
    if (endOfTransfer_ && outputs_.Empty()) {
      // Reported only after the queued outputs are written; clearing the flag lets the next Run()
      // read on.
      endOfTransfer_ = false;
      return RunResult::EndOfTransfer;
    }
    const Wake wake = WaitForEvents(now);
    if (wake == Wake::Stop) return RunResult::Stopped;
    if (wake == Wake::Error) return RunResult::Failed;
  }
}

void Simulator::HandleUnits(TimePoint now) {
  // Units behind the end of a transfer stay in the decoder for the next Run().
  while (!endOfTransfer_) {
    std::optional<Unit> unit = decoder_.Next(now);
    if (!unit) return;
    Response response;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      response = bootLoader_.Handle(*unit, report_);
    }
    changed_.notify_all();
    if (response.what == Sending::ConnectAnswer) decoder_.MarkAnswered();
    if (response.endOfTransfer) endOfTransfer_ = true;
    Schedule(*unit, response, now);
  }
}

void Simulator::Schedule(const Unit& unit, const Response& response, TimePoint now) {
  const TimePoint unitEnd = timing_.UnitEnd(unit, now);
  for (Output& output : timing_.Schedule(response, unitEnd)) {
    // The queue only fills if the host floods the line without waiting for
    // replies; what does not fit is not answered.
    outputs_.Push(std::move(output));
  }
}

bool Simulator::FlushDue(TimePoint now) {
  while (!outputs_.Empty() && outputs_.Front().at <= now && !draining_) {
    if (outputs_.Front().kind == OutputKind::LineClose) {
      outputs_.Pop();
      // Outputs queued behind the close are never written, since draining_ holds until the line
      // vanishes.
      draining_ = true;
      drainStart_ = now;
      continue;
    }
    writeBlocked_ = false;
    if (!WriteFront()) return false;
    if (writeBlocked_) return true;
  }
  return true;
}

bool Simulator::WriteFront() {
  Output& output = outputs_.Front();
  ssize_t n = 0;
  int writeError = 0;
  {
    // Written and counted under the lock: whoever saw the bytes arrive sees
    // them counted in report().
    std::lock_guard<std::mutex> lock(mutex_);
    n = ::write(line_.MasterFd(), output.bytes.data(), output.bytes.size());
    // Saved at once, because unlocking and notifying may change errno before it is checked.
    writeError = errno;
    // An output split over several writes counts once: if 60 of 100 bytes go out, it is counted
    // now and the other 40 add nothing.
    if (n > 0 && !output.started) {
      output.started = true;
      CountLocked(output.kind);
    }
  }
  changed_.notify_all();
  if (n < 0) {
    if (writeError == EAGAIN || writeError == EINTR) {
      writeBlocked_ = true;
      return true;
    }
    errno = writeError;
    return Fail("cannot write to the line");
  }
  output.bytes.erase(0, static_cast<std::size_t>(n));
  if (!output.bytes.empty()) {
    writeBlocked_ = true;  // the rest once the line takes more
    return true;
  }
  outputs_.Pop();
  return true;
}

void Simulator::CountLocked(OutputKind kind) {
  if (kind == OutputKind::ConnectAnswer) ++report_.connectAnswers;
  if (kind == OutputKind::PageReply) ++report_.repliesSent;
}

// With bytes still pending after 400 ms this is false; at 1000 ms it is true regardless.
bool Simulator::Drained(TimePoint now) const {
  const auto waited = now - drainStart_;
  if (waited >= kDrainLimit) return true;
  return waited >= kDrainCheck && line_.PendingToHost() <= 0;
}

std::optional<TimePoint> Simulator::NextWake(TimePoint now) const {
  std::optional<TimePoint> wake;
  auto consider = [&wake](TimePoint t) { wake = wake ? std::min(*wake, t) : t; };
  if (draining_) consider(now + kDrainCheck);
  // A blocked output is already due and would make the timeout 0, so POLLOUT wakes the loop
  // instead.
  if (!outputs_.Empty() && !writeBlocked_ && !draining_) consider(outputs_.Front().at);
  if (!draining_ && !endOfTransfer_) {
    if (auto deadline = decoder_.Deadline()) consider(*deadline);
  }
  return wake;
}

Simulator::Wake Simulator::WaitForEvents(TimePoint now) {
  const bool reading = !draining_ && !endOfTransfer_ && decoder_.Free() > 0;
  std::array<pollfd, 2> fds{};
  fds[0].fd = wake_.ReadFd();
  fds[0].events = POLLIN;
  fds[1].fd = line_.MasterFd();
  fds[1].events = static_cast<short>((reading ? POLLIN : 0) | (writeBlocked_ ? POLLOUT : 0));
  const int ready = ::poll(fds.data(), fds.size(), PollTimeoutMs(NextWake(now), now));
  if (ready < 0) {
    if (errno == EINTR) return Wake::Ready;  // a signal; Stop() may have come with it
    Fail("cannot wait on the line");
    return Wake::Error;
  }
  if (fds[0].revents != 0) {
    wake_.Drain();
    return Wake::Stop;
  }
  if ((fds[1].revents & POLLOUT) != 0) writeBlocked_ = false;
  // Hangup and error also lead to a read, whose result then tells what happened.
  if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && reading) {
    // Takes a fresh time, as poll may have waited long since now.
    if (!ReadLine(Clock::now())) return Wake::Error;
  }
  return Wake::Ready;
}

bool Simulator::ReadLine(TimePoint now) {
  std::array<std::uint8_t, kReadChunk> chunk{};
  // Never 0, as the caller checks Free() first; an empty read would look like a closed line.
  const std::size_t room = std::min(chunk.size(), decoder_.Free());
  const ssize_t n = ::read(line_.MasterFd(), chunk.data(), room);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return true;
    return Fail("cannot read from the line");
  }
  if (n == 0) {
    error_ = "the line closed unexpectedly";
    return false;
  }
  decoder_.Feed(chunk.data(), static_cast<std::size_t>(n), now);
  return true;
}

// Call it while errno still holds the failed call's error. It always returns false, so callers can
// return its result directly.
bool Simulator::Fail(const std::string& what) {
  error_ = what + ": " + std::error_code(errno, std::generic_category()).message();
  return false;
}

void Simulator::Vanish() {
  line_.Close();
  draining_ = false;
  // Makes a later Run() return Vanished instead of failing on the closed line.
  vanished_ = true;
}

}  // namespace torvisim
