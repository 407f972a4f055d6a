#include "station/OutputQueue.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int CUT_SHORT_SIGNAL = SIGURG;
// How often the writer is signalled again, for a signal that came just
// before its write began.
constexpr std::chrono::milliseconds CUT_SHORT_AGAIN(50);

void Interrupted(int)
{}

// The signal only ends the writer's write with EINTR.
void InstallCutShort()
{
    struct sigaction action = {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(CUT_SHORT_SIGNAL, &action, nullptr);
}

unsigned long long Lines(const std::string& text)
{
    return (unsigned long long)std::count(text.begin(), text.end(), '\n');
}

}  // namespace

COutputQueue::COutputQueue(int fd, Notice notice, size_t bound)
    : m_Fd(fd), m_Notice(notice), m_Bound(bound)
{
    InstallCutShort();
    // The station's signals are its loop's: the writer takes none, so that
    // no handler runs on it and its writes are never cut short.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    m_Thread = std::thread(&COutputQueue::Run, this);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

COutputQueue::~COutputQueue()
{
    Finish(std::chrono::steady_clock::now());
}

void COutputQueue::Write(const char* text, size_t length)
{
    Queue(text, length, false);
}

void COutputQueue::WriteKept(const char* text, size_t length)
{
    Queue(text, length, true);
}

void COutputQueue::Queue(const char* text, size_t length, bool kept)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Failed || m_Ending || length == 0)
        return;
    std::string notice = m_Unnoticed > 0 ? m_Notice(m_Unnoticed) : std::string();
    // The notice counts against the bound as well. With a bound of 100, 80 bytes pending and no
    // notice due, a text of 30 is dropped.
    if (!kept && m_Pending.size() + notice.size() + length > m_Bound) {
        unsigned long long lines = std::max<long>(1, std::count(text, text + length, '\n'));
        m_Unnoticed += lines;
        m_Dropped += lines;
        return;
    }
    m_Pending += notice;
    m_Unnoticed = 0;
    m_Pending.append(text, length);
    m_Changed.notify_all();
}

bool COutputQueue::Idle()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // Text being written has already left m_Pending, so an empty queue alone does not mean idle.
    return m_Pending.empty() && !m_Writing;
}

unsigned long long COutputQueue::Dropped()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Dropped;
}

unsigned long long COutputQueue::Finish(Deadline deadline)
{
    std::unique_lock<std::mutex> hold(m_Lock);
    if (!m_Thread.joinable())
        return 0;
    if (m_Unnoticed > 0 && !m_Failed && !m_Ending) {
        m_Pending += m_Notice(m_Unnoticed);
        m_Unnoticed = 0;
    }
    m_Ending = true;
    m_Changed.notify_all();
    if (!m_Changed.wait_until(hold, deadline, [this] { return m_Done; }))
        CutShort(hold);
    hold.unlock();
    m_Thread.join();
    hold.lock();
    unsigned long long dropped = m_Failed ? 0 : Lines(m_Pending) + Lines(m_Unwritten);
    m_Pending.clear();
    m_Unwritten.clear();
    m_Dropped += dropped;
    return dropped;
}

// A reader that takes nothing holds the writer in its write: the signal
// ends it, and the writer stops.
void COutputQueue::CutShort(std::unique_lock<std::mutex>& hold)
{
    m_CutShort = true;
    while (!m_Done) {
        pthread_kill(m_Thread.native_handle(), CUT_SHORT_SIGNAL);
        m_Changed.wait_for(hold, CUT_SHORT_AGAIN, [this] { return m_Done; });
    }
}

// Takes what is queued and writes it with the lock let go; a reader that
// has gone (EPIPE) ends the output, not the station.
void COutputQueue::Run()
{
    // The one signal this thread takes.
    sigset_t cut;
    sigemptyset(&cut);
    sigaddset(&cut, CUT_SHORT_SIGNAL);
    pthread_sigmask(SIG_UNBLOCK, &cut, nullptr);
    std::unique_lock<std::mutex> hold(m_Lock);
    for (;;) {
        m_Changed.wait(hold, [this] { return !m_Pending.empty() || m_Ending || m_CutShort; });
        if (m_Pending.empty() || m_CutShort)
            break;
        std::string taken;
        taken.swap(m_Pending);
        m_Writing = true;
        hold.unlock();
        Write(taken);
        hold.lock();
        m_Writing = false;
        if (m_Failed || !m_Unwritten.empty())
            break;
    }
    if (m_Failed)
        m_Pending.clear();
    m_Done = true;
    m_Changed.notify_all();
}

// Writes `taken` whole, unless the output fails or the write is cut short
// (the rest then in m_Unwritten).
void COutputQueue::Write(const std::string& taken)
{
    size_t at = 0;
    bool failed = false;
    while (at < taken.size() && !failed && !m_CutShort) {
        ssize_t written = write(m_Fd, taken.data() + at, taken.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            // An output handed over non-blocking: this thread may wait.
            struct pollfd ready = {m_Fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        failed = written <= 0;
        at += failed ? 0 : size_t(written);
    }
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Failed = failed;
    if (!failed && at < taken.size())
        m_Unwritten.assign(taken, at, std::string::npos);
}
