/*
 * Runs a single loop around poll(): bytes read from the line go to the decoder, its units to the
 * boot loader, and the responses, given due times, into a queue that is written back as outputs
 * are released. A busy device makes further frames wait or drops them, and a reply that went out
 * ends the work on its frame. The loop's state has no lock and belongs to the thread in Run();
 * other threads share the report, behind mutex_, and the stop flag with its pipe.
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
// Frames a device busy with Busy::Queue keeps waiting at most.
constexpr std::size_t kWaitingFrames = 64;

// Rounds up, so that 0.4 ms left waits 1 ms instead of polling with 0 over and over. No wake time
// gives -1, which blocks until an event. A wait longer than the cap just takes another turn of the
// loop.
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

// options_ is declared before the members built from it and is therefore filled when they read it;
// the order of the declarations must stay.
Simulator::Simulator(Options options)
    : options_(std::move(options)), bootLoader_(options_), timing_(options_), delivery_(options_) {
  wake_.Open(error_);
}

bool Simulator::Open() {
  if (!wake_.Open(error_)) return false;
  error_.clear();
  delivery_.Start(Clock::now());
  return line_.Open(options_.linkPath, error_);
}

void Simulator::Stop() noexcept {
  // The flag makes the stop last: the pipe only cuts a poll() short and is drained by the loop.
  stopRequested_.store(true);
  wake_.Notify();
}

Report Simulator::report() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return report_;
}

// `done` runs with mutex_ held, so it must not call report(), which would lock the same mutex
// again.
bool Simulator::WaitForReport(const std::function<bool(const Report&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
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
    // Work ends before new units are looked at, so a frame found in this turn meets a free device.
    // The planned end is passed, not `now`, so a late wake-up does not push back the frames that
    // wait.
    if (workEndsAt_ && *workEndsAt_ <= now) EndWork(*workEndsAt_);
    if (!draining_ && !endOfTransfer_) HandleUnits(now);
    if (!FlushDue(now)) return RunResult::Failed;
    if (draining_ && Drained(now)) {
      Vanish();
      return RunResult::Vanished;
    }
    // The flag stops reading and decoding until the last output is gone; clearing it lets the next
    // Run() go on with what the decoder still holds.
    if (endOfTransfer_ && outputs_.Empty() && !busy_ && waiting_.empty()) {
      endOfTransfer_ = false;
      return RunResult::EndOfTransfer;
    }
    const Wake wake = WaitForEvents(now);
    if (wake == Wake::Stop) return RunResult::Stopped;
    if (wake == Wake::Error) return RunResult::Failed;
  }
}

void Simulator::HandleUnits(TimePoint now) {
  while (!endOfTransfer_) {
    std::optional<Unit> unit = decoder_.Next(now);
    if (!unit) return;
    if (MustDrop(*unit)) {
      Drop(*unit);
      continue;
    }
    Response response;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      response = bootLoader_.Handle(*unit, report_);
    }
    changed_.notify_all();
    if (response.what == Sending::ConnectAnswer) decoder_.MarkAnswered();
    if (response.endOfTransfer) endOfTransfer_ = true;
    const TimePoint unitEnd = timing_.UnitEnd(*unit, now);
    if (unit->kind == UnitKind::Frame && options_.busy != Busy::Overlap) {
      Work(response, unitEnd);
    } else {
      Schedule(response, unitEnd);
    }
  }
}

// Busy::Overlap never sets busy_, so it drops nothing. Busy::Queue has one frame in work and up to
// 64 waiting; the next one is dropped.
bool Simulator::MustDrop(const Unit& unit) const {
  if (unit.kind != UnitKind::Frame || !busy_) return false;
  return options_.busy == Busy::Drop || waiting_.size() >= kWaitingFrames;
}

void Simulator::Drop(const Unit& unit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    BootLoader::Drop(unit, report_);
  }
  changed_.notify_all();
  decoder_.StayInTransfer();
}

bool Simulator::Schedule(const Response& response, TimePoint start) {
  bool replyQueued = false;
  for (Output& output : timing_.Schedule(response, start)) {
    // The queue only fills if the host floods the line without waiting for
    // replies; what does not fit is not answered.
    const bool endsReply = output.endsReply;
    if (outputs_.Push(std::move(output)) && endsReply) replyQueued = true;
  }
  return replyQueued;
}

void Simulator::Work(const Response& response, TimePoint start) {
  if (!busy_) {
    StartWork(response, start);
    return;
  }
  // Its own arrival time is not kept: EndWork() times it from the end of the frame before.
  waiting_.push_back(response);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++report_.queuedFrames;
  }
  changed_.notify_all();
}

void Simulator::StartWork(const Response& response, TimePoint start) {
  const bool replyQueued = Schedule(response, start);
  if (response.endOfTransfer) return;  // not answered: nothing to work on
  busy_ = true;
  // With no end of a reply in the queue, no write would call EndWork() for this frame, so a
  // deadline has to.
  if (!replyQueued) workEndsAt_ = timing_.ReplyDue(start);
}

void Simulator::EndWork(TimePoint at) {
  busy_ = false;
  workEndsAt_.reset();
  while (!busy_ && !waiting_.empty()) {
    const Response next = waiting_.front();
    waiting_.pop_front();
    StartWork(next, at);
  }
}

TimePoint Simulator::FrontRelease() const {
  const Output& front = outputs_.Front();
  if (front.kind == OutputKind::LineClose) return front.at;
  return delivery_.Release(delivery_.NextDue(front.at));
}

bool Simulator::FlushDue(TimePoint now) {
  while (!outputs_.Empty() && FrontRelease() <= now && !draining_) {
    if (outputs_.Front().kind == OutputKind::LineClose) {
      outputs_.Pop();
      // The line is not closed yet: the host may still have to read the last reply. Setting this
      // also ends the loop, so no output behind the close is written.
      draining_ = true;
      drainStart_ = now;
      continue;
    }
    writeBlocked_ = false;
    if (!WriteFront(now)) return false;
    if (writeBlocked_) return true;
  }
  return true;
}

// Chunked: everything released by now (due by the last tick), across
// outputs, in one write.
// Bytewise: the front's next byte. Otherwise: the rest of the front.
bool Simulator::WriteFront(TimePoint now) {
  std::vector<TimePoint> dues;
  std::string bytes;
  if (delivery_.Chunked()) {
    bytes = DueBytes(now, dues);
  } else if (delivery_.Bytewise()) {
    bytes = outputs_.Front().bytes.substr(0, 1);
  } else {
    bytes = outputs_.Front().bytes;
  }
  std::size_t written = 0;
  bool replyOut = false;
  if (!WriteBytes(bytes, written, replyOut)) return false;
  const TimePoint after = Clock::now();
  // Chunked delivery counts on from the due time of the last byte written, not from the clock: if
  // 5 bytes were offered and 3 taken, that is dues[2].
  if (written > 0 && delivery_.Chunked()) delivery_.Sent(dues[written - 1]);
  if (written > 0 && !delivery_.Chunked() && delivery_.Bytewise()) delivery_.Sent(after);
  if (replyOut && options_.busy != Busy::Overlap) EndWork(after);
  return true;
}

std::string Simulator::DueBytes(TimePoint now, std::vector<TimePoint>& dues) const {
  // A copy, advanced byte by byte as if all were sent; delivery_ itself moves on only in
  // WriteFront(), once it is known how many bytes the line took.
  Delivery cursor = delivery_;
  std::string bytes;
  for (std::size_t i = 0; i < outputs_.Size(); ++i) {
    const Output& output = outputs_[i];
    if (output.kind == OutputKind::LineClose) break;  // nothing goes out behind it
    for (char byte : output.bytes) {
      // The same test as FrontRelease(): the front's next byte always goes.
      const TimePoint due = cursor.NextDue(output.at);
      if (cursor.Release(due) > now) return bytes;
      bytes += byte;
      dues.push_back(due);
      cursor.Sent(due);
    }
  }
  return bytes;
}

bool Simulator::WriteBytes(const std::string& bytes, std::size_t& written, bool& replyOut) {
  ssize_t n = 0;
  int writeError = 0;
  {
    // Written and counted under the lock: whoever saw the bytes arrive sees
    // them counted, and their pages taken, in report().
    std::lock_guard<std::mutex> lock(mutex_);
    n = ::write(line_.MasterFd(), bytes.data(), bytes.size());
    // Saved at once, since unlocking and notifying may change errno; it is put back for Fail(),
    // which reads it.
    writeError = errno;
    if (n > 0) {
      ++report_.writesToHost;
      report_.bytesToHost += static_cast<unsigned>(n);
      replyOut = TakeWrittenLocked(static_cast<std::size_t>(n));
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
  written = static_cast<std::size_t>(n);
  if (written < bytes.size()) writeBlocked_ = true;  // the rest once the line takes more
  return true;
}

// Takes `count` written bytes off the queue: with outputs of 3 and 4 bytes and a count of 5, the
// first is popped and 2 bytes of the second remain.
bool Simulator::TakeWrittenLocked(std::size_t count) {
  bool replyOut = false;
  while (count > 0 && !outputs_.Empty()) {
    Output& output = outputs_.Front();
    if (!output.started) {
      output.started = true;
      CountLocked(output.kind);
    }
    const std::size_t taken = std::min(count, output.bytes.size());
    output.bytes.erase(0, taken);
    count -= taken;
    if (!output.bytes.empty()) break;
    // Committed only with the last byte out, so a reply cut short commits nothing.
    if (output.commit) bootLoader_.Commit(*output.commit, report_);
    if (output.endsReply) {
      const auto held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - output.at);
      // Skips a negative span, which the unsigned cast would turn into a huge number.
      if (held.count() > 0) report_.replyDeliveryUs += static_cast<unsigned long long>(held.count());
    }
    replyOut = replyOut || output.endsReply;
    outputs_.Pop();
  }
  return replyOut;
}

void Simulator::CountLocked(OutputKind kind) {
  if (kind == OutputKind::ConnectAnswer) ++report_.connectAnswers;
  if (kind == OutputKind::PageReply) ++report_.repliesSent;
}

// Between 10 and 1000 ms after draining began, the count of unread bytes decides; from 1000 ms on
// the wait is over even if the host never read them.
bool Simulator::Drained(TimePoint now) const {
  const auto waited = now - drainStart_;
  if (waited >= kDrainLimit) return true;
  return waited >= kDrainCheck && line_.PendingToHost() <= 0;
}

std::optional<TimePoint> Simulator::NextWake(TimePoint now) const {
  std::optional<TimePoint> wake;
  auto consider = [&wake](TimePoint t) { wake = wake ? std::min(*wake, t) : t; };
  if (draining_) consider(now + kDrainCheck);
  // A blocked output is left out, since POLLOUT wakes the loop for it; its past release time would
  // make the timeout 0 and the loop spin.
  if (!outputs_.Empty() && !writeBlocked_ && !draining_) consider(FrontRelease());
  if (workEndsAt_) consider(*workEndsAt_);
  // The decoder's deadline counts only while units are handled; otherwise one that has passed
  // would keep the loop spinning.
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
  if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && reading) {
    if (!ReadLine(Clock::now())) return Wake::Error;
  }
  return Wake::Ready;
}

bool Simulator::ReadLine(TimePoint now) {
  std::array<std::uint8_t, kReadChunk> chunk{};
  // At least 1, as WaitForEvents() reads only with room in the decoder, so a read of 0 bytes
  // cannot come from asking for none.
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

bool Simulator::Fail(const std::string& what) {
  error_ = what + ": " + std::error_code(errno, std::generic_category()).message();
  return false;
}

void Simulator::Vanish() {
  line_.Close();
  draining_ = false;
  vanished_ = true;
}

}  // namespace torvisim
