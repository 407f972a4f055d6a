/*
 * Callers append to m_Pending under m_Lock, and the thread in Run swaps it out and writes it
 * unlocked, so a slow reader blocks only that thread. Text over the bound is counted instead of
 * queued, and the count goes out as a notice ahead of the next text accepted. Finish lets the
 * thread drain the queue and joins it; after that, or after a failed write, new text is ignored.
 */
#include "station/OutputQueue.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

COutputQueue::COutputQueue(int fd, Notice notice, size_t bound)
    : m_Fd(fd), m_Notice(notice), m_Bound(bound)
{
    // The station's signals are its loop's: the writer takes none, so that
    // no handler runs on it and its writes are never cut short.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // A new thread inherits the mask of its creator, hence the block before this line and the
    // restore after it. SIGPIPE is blocked with the rest, so a reader that has gone shows as EPIPE
    // from write.
    m_Thread = std::thread(&COutputQueue::Run, this);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

COutputQueue::~COutputQueue()
{
    Finish();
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

void COutputQueue::Finish()
{
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_Unnoticed > 0 && !m_Failed && !m_Ending) {
            m_Pending += m_Notice(m_Unnoticed);
            m_Unnoticed = 0;
        }
        m_Ending = true;
        m_Changed.notify_all();
    }
    // Joined without the lock, which Run needs to get out; a second call finds nothing to join.
    if (m_Thread.joinable())
        m_Thread.join();
}

// Takes what is queued and writes it with the lock let go; a reader that
// has gone (EPIPE) ends the output, not the station.
void COutputQueue::Run()
{
    std::unique_lock<std::mutex> hold(m_Lock);
    for (;;) {
        m_Changed.wait(hold, [this] { return !m_Pending.empty() || m_Ending; });
        // Empty here means m_Ending is set; text still queued at the end is written first.
        if (m_Pending.empty())
            return;
        std::string taken;
        taken.swap(m_Pending);
        m_Writing = true;
        hold.unlock();
        bool failed = false;
        for (size_t at = 0; at < taken.size() && !failed;) {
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
        hold.lock();
        m_Writing = false;
        if (failed) {
            m_Failed = true;
            // Nobody will write this any more; clearing it lets Idle answer true.
            m_Pending.clear();
            return;
        }
    }
}
