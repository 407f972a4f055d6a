/*
 * Runs the emulated device as a single loop around poll(): each round ends finished work, moves
 * arrived bytes from the wire into the decoder, answers the units cut from them, writes the
 * outputs that are due, and then sleeps until the next event or deadline. The line state decides
 * which of these steps run, going from serving to ending or draining. Everything but the report,
 * the stop flag and the wake pipe belongs to the thread in Run() and has no lock. The report
 * changes under the mutex, and waiters are notified after it is released. Open() must succeed
 * before Run().
 */
#include "sim/Simulator.h"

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
constexpr std::chrono::milliseconds DRAIN_CHECK {10};
constexpr std::chrono::milliseconds DRAIN_LIMIT {1000};
constexpr std::size_t READ_CHUNK = 256;

// Until `wake`, and a minute at most when nothing is due.
long long PollDeadline(std::optional<TimePoint> wake, TimePoint now)
{
    // The cap also holds for a distant wake: one due in 90 s ends the poll after 60 s, and the
    // next round works out the remaining 30 s afresh.
    return LineMicroseconds(wake ? std::min(*wake, now + std::chrono::minutes(1))
                                 : now + std::chrono::minutes(1));
}

}  // namespace

const char* ToString(RunResult result)
{
    switch (result) {
    case RunResult::EndOfTransfer:
        return "end of transfer";
    case RunResult::Stopped:
        return "stopped";
    case RunResult::Vanished:
        return "vanished";
    case RunResult::Failed:
        return "failed";
    }
    return "?";
}

Simulator::Simulator(Options options)
    : m_Options(std::move(options)),
      m_Inbound(m_Options.wireTime),
      m_BootLoader(m_Options),
      m_Device(m_Options.busy),
      m_Timing(m_Options),
      m_Delivery(m_Options)
{
    // A failure here has no way to be returned; Open() tries again and reports it.
    m_Wake.Open(m_Error);
}

bool Simulator::Open()
{
    if (!m_Wake.Open(m_Error))
        return false;
    // Clears what the constructor's attempt may have left, so that Error() speaks only of later
    // failures.
    m_Error.clear();
    m_Delivery.Start(Clock::now());
    return m_Line.Open(m_Options.linkPath, m_Error);
}

void Simulator::Stop() noexcept
{
    // The flag is set before the pipe is written, so a loop woken by the pipe finds it set. It is
    // not cleared again, which is why it outlasts the draining of the pipe.
    m_StopRequested.store(true);
    m_Wake.Notify();
}

Report Simulator::CurrentReport() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Report;
}

bool Simulator::WaitForReport(const std::function<bool(const Report&)>& done,
                              std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // `done` runs with m_Mutex held, so it must not call CurrentReport(), which locks the same
    // mutex. It is tested before the first wait too, so a condition that already holds returns at
    // once.
    return m_Changed.wait_for(lock, timeout, [&] { return done(m_Report); });
}

RunResult Simulator::Run()
{
    // Tested ahead of IsOpen(), because Vanish() has closed the line and a deliberate end must not
    // be reported as a failure.
    if (m_State == LineState::Gone)
        return RunResult::Vanished;
    if (!m_Line.IsOpen()) {
        m_Error = "the line is not open";
        return RunResult::Failed;
    }
    for (;;) {
        if (m_StopRequested.load())
            return RunResult::Stopped;
        const TimePoint now = Clock::now();
        // The waiting responses are timed from the moment the work ended, not from `now`: if it
        // ended at 500 ms and the loop wakes at 503 ms, they count from 500. Doing this before
        // FlushDue() lets their outputs go out in the same round.
        if (const auto workEnds = m_Device.EndsAt(); workEnds && *workEnds <= now)
            EndWork(*workEnds);
        TakeArrivals(now);
        if (m_State == LineState::Serving)
            HandleUnits(now);
        if (!FlushDue(now))
            return RunResult::Failed;
        if (m_State == LineState::Draining && Drained(now)) {
            Vanish();
            return RunResult::Vanished;
        }
        // The transfer is over only when the answers before the end frame are out and no frame is
        // being worked on. Returning to Serving lets the next Run() carry on with bytes already
        // buffered.
        if (m_State == LineState::Ending && m_Outputs.Empty() && m_Device.Idle()) {
            m_State = LineState::Serving;
            return RunResult::EndOfTransfer;
        }
        const Wake wake = WaitForEvents(now);
        if (wake == Wake::Stop)
            return RunResult::Stopped;
        if (wake == Wake::Error)
            return RunResult::Failed;
    }
}

// The settings the host left count for what is on its way, so a line whose
// settings cannot be read keeps the last look.
void Simulator::LookAtHost(TimePoint now)
{
    if (!m_Inbound.Carrying())
        return;
    if (const std::optional<bool> matches = m_Line.HostMatchesDevice())
        m_Inbound.Look(*matches, now);
}

void Simulator::TakeArrivals(TimePoint now)
{
    if (m_State != LineState::Serving && m_State != LineState::Ending)
        return;
    LookAtHost(now);
    unsigned garbled = 0;
    // Room is checked before a byte is taken off the wire, so none is lost to a full decoder; the
    // rest stays in m_Inbound. Bytes are fed singly because each has its own arrival time.
    while (m_Decoder.Free() > 0) {
        const std::optional<Arrival> arrival = m_Inbound.Arrive(now);
        if (!arrival)
            break;
        m_Decoder.Feed(&arrival->byte, 1, arrival->at);
        garbled += arrival->garbled ? 1 : 0;
    }
    if (garbled == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Report.garbledBytes += garbled;
    }
    m_Changed.notify_all();
}

void Simulator::HandleUnits(TimePoint now)
{
    // The state is tested again for each unit, since an end frame changes it inside the loop.
    // Units behind that frame stay in the decoder for the next Run().
    while (m_State == LineState::Serving) {
        std::optional<Unit> unit = m_Decoder.Next(now);
        if (!unit)
            return;
        if (m_Device.Misses(*unit)) {
            Drop(*unit);
            continue;
        }
        Response response;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            response = m_BootLoader.Handle(*unit, m_Report);
        }
        m_Changed.notify_all();
        if (response.what == Sending::ConnectAnswer)
            m_Decoder.MarkAnswered();
        // An end frame that was not taken leaves the device in the transfer.
        if (unit->kind == UnitKind::Frame && !response.endOfTransfer)
            m_Decoder.StayInTransfer();
        if (response.endOfTransfer) {
            m_State = LineState::Ending;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Report.endFrameLine = m_Line.Settings();
            m_Report.endFrameAtUs =
                static_cast<unsigned long long>(LineMicroseconds(unit->lastArrival));
        }
        // Only frames take their turn at the device; other units are answered directly. Both count
        // from the unit's last byte, so a late round of the loop does not shift the reply.
        if (unit->kind == UnitKind::Frame && m_Device.InTurn()) {
            Work(response, unit->lastArrival);
        } else {
            Schedule(response, unit->lastArrival);
        }
    }
}

void Simulator::Drop(const Unit& unit)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        BootLoader::Drop(unit, m_Report);
    }
    m_Changed.notify_all();
    m_Decoder.StayInTransfer();
}

// True only if the output that completes a reply got into the queue; a reply cut short by a full
// queue counts as none.
bool Simulator::Schedule(const Response& response, TimePoint start)
{
    bool replyQueued = false;
    for (Output& output : m_Timing.Schedule(response, start)) {
        // The queue only fills if the host floods the line without waiting for
        // replies; what does not fit is not answered.
        const bool endsReply = output.endsReply;
        if (m_Outputs.Push(std::move(output)) && endsReply)
            replyQueued = true;
    }
    return replyQueued;
}

// One frame is worked on at a time. A response that comes meanwhile waits in m_Device until
// EndWork() fetches it.
void Simulator::Work(const Response& response, TimePoint start)
{
    if (!m_Device.Working()) {
        StartWork(response, start);
        return;
    }
    m_Device.Wait(response);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Report.queuedFrames;
    }
    m_Changed.notify_all();
}

void Simulator::StartWork(const Response& response, TimePoint start)
{
    const bool replyQueued = Schedule(response, start);
    if (response.endOfTransfer)
        return;  // not answered: nothing to work on
    // Work ends either when Write() has sent a whole reply or when Run() sees EndsAt() pass.
    // Without a queued reply only the second way is left, so Begin() is told which case it is.
    m_Device.Begin(replyQueued, m_Timing.ReplyDue(start));
}

void Simulator::EndWork(TimePoint at)
{
    m_Device.Finish();
    // A waiting response counts from `at`, not from its frame's arrival: a frame that came at 100
    // ms and waited until 700 ms is timed from 700.
    while (const std::optional<Response> next = m_Device.NextInTurn())
        StartWork(*next, at);
}

bool Simulator::FlushDue(TimePoint now)
{
    while (m_State != LineState::Draining) {
        const std::optional<TimePoint> release = m_Delivery.NextRelease(m_Outputs);
        if (!release || *release > now)
            return true;
        // The close is an entry in the queue, so it takes effect when it reaches the front.
        // Nothing queued behind it is sent.
        if (m_Outputs.Front().kind == OutputKind::LineClose) {
            m_Outputs.Pop();
            m_State = LineState::Draining;
            m_DrainStart = now;
            return true;
        }
        if (!Write(m_Delivery.Due(m_Outputs, now)))
            return false;
    }
    return true;
}

bool Simulator::Write(const Batch& batch)
{
    ssize_t n = 0;
    int writeError = 0;
    bool replyOut = false;
    {
        // Written and counted under the lock: whoever saw the bytes arrive sees
        // them counted, and their pages taken, in CurrentReport().
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Signed, so that the -1 of a failed write compares as less than the size.
        const auto size = static_cast<long long>(batch.bytes.size());
        LineClock().Handing(LineEnd::Device, size);
        n = ::write(m_Line.MasterFd(), batch.bytes.data(), batch.bytes.size());
        writeError = errno;
        // The whole batch was announced before the write, so the unwritten part is taken back: 6
        // of 10 bytes written gives -4, a failed write gives -10.
        if (n < size)
            LineClock().Handing(LineEnd::Device, std::max<long long>(n, 0) - size);
        if (n > 0) {
            ++m_Report.writesToHost;
            m_Report.bytesToHost += static_cast<unsigned>(n);
            replyOut = TakeWrittenLocked(static_cast<std::size_t>(n));
        }
    }
    m_Changed.notify_all();
    // On EAGAIN or EINTR the outputs simply stay queued, and Sent() hears of 0 bytes. Other errors
    // end the run; errno is restored because the calls since the write may have changed it.
    if (n < 0 && writeError != EAGAIN && writeError != EINTR) {
        errno = writeError;
        return Fail("cannot write to the line");
    }
    const TimePoint after = Clock::now();
    m_Delivery.Sent(batch, n > 0 ? static_cast<std::size_t>(n) : 0, after);
    if (replyOut)
        EndWork(after);
    return true;
}

// Spreads the written count over the queue from the front. With outputs of 5 and 2 bytes and 6
// written, the first is removed and the second keeps 1 byte for the next write.
bool Simulator::TakeWrittenLocked(std::size_t count)
{
    bool replyOut = false;
    while (count > 0 && !m_Outputs.Empty()) {
        Output& output = m_Outputs.Front();
        // An output may go out in several writes but is counted once, at its first byte.
        if (!output.started) {
            output.started = true;
            CountLocked(output.kind);
        }
        const std::size_t taken = std::min(count, output.bytes.size());
        output.bytes.erase(0, taken);
        count -= taken;
        if (!output.bytes.empty())
            break;
        // Reached only when the output's last byte is out, so a partly sent reply commits nothing.
        if (output.commit)
            m_BootLoader.Commit(*output.commit, m_Report);
        if (output.endsReply) {
            const auto held =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - output.at);
            // A negative span would become a huge number in the unsigned cast.
            if (held.count() > 0)
                m_Report.replyDeliveryUs += static_cast<unsigned long long>(held.count());
        }
        replyOut = replyOut || output.endsReply;
        m_Outputs.Pop();
    }
    return replyOut;
}

void Simulator::CountLocked(OutputKind kind)
{
    if (kind == OutputKind::ConnectAnswer)
        ++m_Report.connectAnswers;
    if (kind == OutputKind::PageReply)
        ++m_Report.repliesSent;
    if (kind == OutputKind::Greeting)
        ++m_Report.greetings;
}

bool Simulator::Drained(TimePoint now) const
{
    const auto waited = now - m_DrainStart;
    if (waited >= DRAIN_LIMIT)
        return true;
    // At 4 ms the answer is no even with nothing pending, from 10 ms an empty line is enough, and
    // at 1000 ms the limit above stops waiting for a host that does not read.
    return waited >= DRAIN_CHECK && m_Line.PendingToHost() <= 0;
}

std::optional<TimePoint> Simulator::NextWake(TimePoint now) const
{
    std::optional<TimePoint> wake;
    auto consider = [&wake](std::optional<TimePoint> t) {
        if (t)
            wake = wake ? std::min(*wake, *t) : *t;
    };
    consider(m_Device.EndsAt());
    if (m_State == LineState::Draining) {
        consider(now + DRAIN_CHECK);
        return wake;
    }
    consider(m_Delivery.NextRelease(m_Outputs));
    // With a full decoder TakeArrivals() takes nothing, so an arrival already due would make each
    // poll return at once and the loop spin. The decoder's deadline is likewise left out when
    // HandleUnits() does not run.
    if (m_Decoder.Free() > 0)
        consider(m_Inbound.NextArrival());
    if (m_State == LineState::Serving)
        consider(m_Decoder.Deadline(now));
    return wake;
}

Simulator::Wake Simulator::WaitForEvents(TimePoint now)
{
    // Input is polled for only if it will be read, as unread bytes would end each poll
    // immediately. In Ending they wait in the pseudo-terminal for the next Run().
    const bool reading = m_State == LineState::Serving && m_Inbound.Free() > 0;
    std::array<pollfd, 2> fds {};
    fds[0].fd = m_Wake.ReadFd();
    fds[0].events = POLLIN;
    fds[1].fd = m_Line.MasterFd();
    // A line with room is nearly always writable, so POLLOUT is asked for only after the line was
    // found full.
    fds[1].events =
        static_cast<short>((reading ? POLLIN : 0) | (m_Delivery.LineFull() ? POLLOUT : 0));
    const int ready = LineClock().Poll(fds.data(), fds.size(), PollDeadline(NextWake(now), now));
    // A signal does not end the wait: Stop() wakes it through m_Wake.
    if (ready < 0) {
        Fail("cannot wait on the line");
        return Wake::Error;
    }
    if (fds[0].revents != 0) {
        m_Wake.Drain();
        return Wake::Stop;
    }
    if ((fds[1].revents & POLLOUT) != 0)
        m_Delivery.LineFree();
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && reading) {
        // Takes a fresh time, since the poll may have slept long after `now`.
        if (!ReadLine(Clock::now()))
            return Wake::Error;
    }
    return Wake::Ready;
}

void Simulator::Linger(std::chrono::milliseconds limit)
{
    // A pseudo-terminal master reports a hangup only when no slave descriptor is open, so the
    // simulator's own must go before the host's close can be noticed.
    m_Line.ReleaseOwnSlave();
    const TimePoint until = Clock::now() + limit;
    while (!m_StopRequested.load() && Clock::now() < until) {
        std::array<pollfd, 2> fds {};
        fds[0].fd = m_Wake.ReadFd();
        fds[0].events = POLLIN;
        fds[1].fd = m_Line.MasterFd();
        fds[1].events = POLLIN;
        if (LineClock().Poll(fds.data(), fds.size(), LineMicroseconds(until)) <= 0)
            return;
        if (fds[0].revents != 0 || (fds[1].revents & (POLLHUP | POLLERR)) != 0)
            return;
        std::array<std::uint8_t, READ_CHUNK> chunk {};
        const ssize_t n = ::read(m_Line.MasterFd(), chunk.data(), chunk.size());
        if (n > 0)
            LineClock().Took(LineEnd::Device, m_Line.MasterFd(), static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return;
    }
}

bool Simulator::ReadLine(TimePoint now)
{
    std::array<std::uint8_t, READ_CHUNK> chunk {};
    // Must not be 0, or read() would return 0 and look like a closed line; WaitForEvents() calls
    // this only with free room. With 40 bytes free, at most 40 are read.
    const std::size_t room = std::min(chunk.size(), m_Inbound.Free());
    const ssize_t n = ::read(m_Line.MasterFd(), chunk.data(), room);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return true;
        return Fail("cannot read from the line");
    }
    if (n == 0) {
        // Set directly rather than through Fail(), because a read of 0 bytes sets no errno.
        m_Error = "the line closed unexpectedly";
        return false;
    }
    LineClock().Took(LineEnd::Device, m_Line.MasterFd(), static_cast<std::size_t>(n));
    m_Inbound.Written(chunk.data(), static_cast<std::size_t>(n), now);
    LookAtHost(now);
    return true;
}

// Reads errno, so it must directly follow the failed call. Returns false so that callers can pass
// the result on.
bool Simulator::Fail(const std::string& what)
{
    m_Error = what + ": " + std::error_code(errno, std::generic_category()).message();
    return false;
}

void Simulator::Vanish()
{
    m_Line.Close();
    LineClock().Discarded(LineEnd::Device, -1);
    // Final: no step leads out of Gone, and a later Run() returns Vanished at once.
    m_State = LineState::Gone;
}

}  // namespace torvisim
