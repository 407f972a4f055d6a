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
// Frames a device busy with Busy::Queue keeps waiting at most.
constexpr std::size_t WAITING_FRAMES = 64;

int PollTimeoutMs(std::optional<TimePoint> wake, TimePoint now)
{
    if (!wake)
        return -1;
    if (*wake <= now)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<int>(std::min<long long>(left, 60000));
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
      m_BootLoader(m_Options),
      m_Timing(m_Options),
      m_Delivery(m_Options)
{
    m_Wake.Open(m_Error);
}

bool Simulator::Open()
{
    if (!m_Wake.Open(m_Error))
        return false;
    m_Error.clear();
    m_Delivery.Start(Clock::now());
    return m_Line.Open(m_Options.linkPath, m_Error);
}

void Simulator::Stop() noexcept
{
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
    return m_Changed.wait_for(lock, timeout, [&] { return done(m_Report); });
}

RunResult Simulator::Run()
{
    if (m_Vanished)
        return RunResult::Vanished;
    if (!m_Line.IsOpen()) {
        m_Error = "the line is not open";
        return RunResult::Failed;
    }
    for (;;) {
        if (m_StopRequested.load())
            return RunResult::Stopped;
        const TimePoint now = Clock::now();
        if (m_WorkEndsAt && *m_WorkEndsAt <= now)
            EndWork(*m_WorkEndsAt);
        if (!m_Draining && !m_EndOfTransfer)
            HandleUnits(now);
        if (!FlushDue(now))
            return RunResult::Failed;
        if (m_Draining && Drained(now)) {
            Vanish();
            return RunResult::Vanished;
        }
        if (m_EndOfTransfer && m_Outputs.Empty() && !m_Busy && m_Waiting.empty()) {
            m_EndOfTransfer = false;
            return RunResult::EndOfTransfer;
        }
        const Wake wake = WaitForEvents(now);
        if (wake == Wake::Stop)
            return RunResult::Stopped;
        if (wake == Wake::Error)
            return RunResult::Failed;
    }
}

void Simulator::HandleUnits(TimePoint now)
{
    while (!m_EndOfTransfer) {
        std::optional<Unit> unit = m_Decoder.Next(now);
        if (!unit)
            return;
        if (MustDrop(*unit)) {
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
        if (response.endOfTransfer) {
            m_EndOfTransfer = true;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Report.endFrameLine = m_Line.Settings();
        }
        const TimePoint unitEnd = m_Timing.UnitEnd(*unit, now);
        if (unit->kind == UnitKind::Frame && m_Options.busy != Busy::Overlap) {
            Work(response, unitEnd);
        } else {
            Schedule(response, unitEnd);
        }
    }
}

bool Simulator::MustDrop(const Unit& unit) const
{
    if (unit.kind != UnitKind::Frame || !m_Busy)
        return false;
    return m_Options.busy == Busy::Drop || m_Waiting.size() >= WAITING_FRAMES;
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

void Simulator::Work(const Response& response, TimePoint start)
{
    if (!m_Busy) {
        StartWork(response, start);
        return;
    }
    m_Waiting.push_back(response);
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
    m_Busy = true;
    if (!replyQueued)
        m_WorkEndsAt = m_Timing.ReplyDue(start);
}

void Simulator::EndWork(TimePoint at)
{
    m_Busy = false;
    m_WorkEndsAt.reset();
    while (!m_Busy && !m_Waiting.empty()) {
        const Response next = m_Waiting.front();
        m_Waiting.pop_front();
        StartWork(next, at);
    }
}

TimePoint Simulator::FrontRelease() const
{
    const Output& front = m_Outputs.Front();
    if (front.kind == OutputKind::LineClose)
        return front.at;
    return m_Delivery.Release(m_Delivery.NextDue(front.at));
}

bool Simulator::FlushDue(TimePoint now)
{
    while (!m_Outputs.Empty() && FrontRelease() <= now && !m_Draining) {
        if (m_Outputs.Front().kind == OutputKind::LineClose) {
            m_Outputs.Pop();
            m_Draining = true;
            m_DrainStart = now;
            continue;
        }
        m_WriteBlocked = false;
        if (!WriteFront(now))
            return false;
        if (m_WriteBlocked)
            return true;
    }
    return true;
}

// Chunked: everything released by now (due by the last tick), across
// outputs, in one write.
// Bytewise: the front's next byte. Otherwise: the rest of the front.
bool Simulator::WriteFront(TimePoint now)
{
    std::vector<TimePoint> dues;
    std::string bytes;
    if (m_Delivery.Chunked()) {
        bytes = DueBytes(now, dues);
    } else if (m_Delivery.Bytewise()) {
        bytes = m_Outputs.Front().bytes.substr(0, 1);
    } else {
        bytes = m_Outputs.Front().bytes;
    }
    std::size_t written = 0;
    bool replyOut = false;
    if (!WriteBytes(bytes, written, replyOut))
        return false;
    const TimePoint after = Clock::now();
    if (written > 0 && m_Delivery.Chunked())
        m_Delivery.Sent(dues[written - 1]);
    if (written > 0 && !m_Delivery.Chunked() && m_Delivery.Bytewise())
        m_Delivery.Sent(after);
    if (replyOut && m_Options.busy != Busy::Overlap)
        EndWork(after);
    return true;
}

std::string Simulator::DueBytes(TimePoint now, std::vector<TimePoint>& dues) const
{
    Delivery cursor = m_Delivery;
    std::string bytes;
    for (std::size_t i = 0; i < m_Outputs.Size(); ++i) {
        const Output& output = m_Outputs[i];
        if (output.kind == OutputKind::LineClose)
            break;  // nothing goes out behind it
        for (char byte : output.bytes) {
            // The same test as FrontRelease(): the front's next byte always goes.
            const TimePoint due = cursor.NextDue(output.at);
            if (cursor.Release(due) > now)
                return bytes;
            bytes += byte;
            dues.push_back(due);
            cursor.Sent(due);
        }
    }
    return bytes;
}

bool Simulator::WriteBytes(const std::string& bytes, std::size_t& written, bool& replyOut)
{
    ssize_t n = 0;
    int writeError = 0;
    {
        // Written and counted under the lock: whoever saw the bytes arrive sees
        // them counted, and their pages taken, in CurrentReport().
        std::lock_guard<std::mutex> lock(m_Mutex);
        n = ::write(m_Line.MasterFd(), bytes.data(), bytes.size());
        writeError = errno;
        if (n > 0) {
            ++m_Report.writesToHost;
            m_Report.bytesToHost += static_cast<unsigned>(n);
            replyOut = TakeWrittenLocked(static_cast<std::size_t>(n));
        }
    }
    m_Changed.notify_all();
    if (n < 0) {
        if (writeError == EAGAIN || writeError == EINTR) {
            m_WriteBlocked = true;
            return true;
        }
        errno = writeError;
        return Fail("cannot write to the line");
    }
    written = static_cast<std::size_t>(n);
    if (written < bytes.size())
        m_WriteBlocked = true;  // the rest once the line takes more
    return true;
}

bool Simulator::TakeWrittenLocked(std::size_t count)
{
    bool replyOut = false;
    while (count > 0 && !m_Outputs.Empty()) {
        Output& output = m_Outputs.Front();
        if (!output.started) {
            output.started = true;
            CountLocked(output.kind);
        }
        const std::size_t taken = std::min(count, output.bytes.size());
        output.bytes.erase(0, taken);
        count -= taken;
        if (!output.bytes.empty())
            break;
        if (output.commit)
            m_BootLoader.Commit(*output.commit, m_Report);
        if (output.endsReply) {
            const auto held =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - output.at);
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
}

bool Simulator::Drained(TimePoint now) const
{
    const auto waited = now - m_DrainStart;
    if (waited >= DRAIN_LIMIT)
        return true;
    return waited >= DRAIN_CHECK && m_Line.PendingToHost() <= 0;
}

std::optional<TimePoint> Simulator::NextWake(TimePoint now) const
{
    std::optional<TimePoint> wake;
    auto consider = [&wake](TimePoint t) { wake = wake ? std::min(*wake, t) : t; };
    if (m_Draining)
        consider(now + DRAIN_CHECK);
    if (!m_Outputs.Empty() && !m_WriteBlocked && !m_Draining)
        consider(FrontRelease());
    if (m_WorkEndsAt)
        consider(*m_WorkEndsAt);
    if (!m_Draining && !m_EndOfTransfer) {
        if (auto deadline = m_Decoder.Deadline())
            consider(*deadline);
    }
    return wake;
}

Simulator::Wake Simulator::WaitForEvents(TimePoint now)
{
    const bool reading = !m_Draining && !m_EndOfTransfer && m_Decoder.Free() > 0;
    std::array<pollfd, 2> fds {};
    fds[0].fd = m_Wake.ReadFd();
    fds[0].events = POLLIN;
    fds[1].fd = m_Line.MasterFd();
    fds[1].events = static_cast<short>((reading ? POLLIN : 0) | (m_WriteBlocked ? POLLOUT : 0));
    const int ready = ::poll(fds.data(), fds.size(), PollTimeoutMs(NextWake(now), now));
    if (ready < 0) {
        if (errno == EINTR)
            return Wake::Ready;  // a signal; Stop() may have come with it
        Fail("cannot wait on the line");
        return Wake::Error;
    }
    if (fds[0].revents != 0) {
        m_Wake.Drain();
        return Wake::Stop;
    }
    if ((fds[1].revents & POLLOUT) != 0)
        m_WriteBlocked = false;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && reading) {
        if (!ReadLine(Clock::now()))
            return Wake::Error;
    }
    return Wake::Ready;
}

bool Simulator::ReadLine(TimePoint now)
{
    std::array<std::uint8_t, READ_CHUNK> chunk {};
    const std::size_t room = std::min(chunk.size(), m_Decoder.Free());
    const ssize_t n = ::read(m_Line.MasterFd(), chunk.data(), room);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return true;
        return Fail("cannot read from the line");
    }
    if (n == 0) {
        m_Error = "the line closed unexpectedly";
        return false;
    }
    m_Decoder.Feed(chunk.data(), static_cast<std::size_t>(n), now);
    return true;
}

bool Simulator::Fail(const std::string& what)
{
    m_Error = what + ": " + std::error_code(errno, std::generic_category()).message();
    return false;
}

void Simulator::Vanish()
{
    m_Line.Close();
    m_Draining = false;
    m_Vanished = true;
}

}  // namespace torvisim
