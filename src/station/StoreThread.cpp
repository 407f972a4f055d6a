/*
 * Carries store jobs to a second thread and their answers back, through two queues under one lock.
 * Hand queues a job and wakes Work, which passes it to Do, queues the answer and raises the
 * eventfd that tells the engine to call Take. The pending count has no lock, so Hand, Take and
 * Pending belong on one thread.
 */
#include "station/StoreThread.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* NOT_ASKED = "the station was stopped before the store was asked";
constexpr const char* ENDED = "the station's time to end ran out before the store was asked";

}  // namespace

CStoreThread::CStoreThread(CRunLedger& ledger, const CDeviceImage& image)
    : m_Ledger(ledger), m_Image(image)
{
    m_Answered = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_Ledger.GiveUpWhen([this] { return GivingUp(); });
    // The station's signals are taken on the engine's thread, never here.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // A new thread inherits its maker's signal mask, so the block must already be in place here.
    m_Thread = std::thread([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

CStoreThread::~CStoreThread()
{
    // Comes before the join, which would otherwise last as long as the store keeps a job waiting.
    Stop(StoreStop::Ending);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Ending = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
    m_Ledger.GiveUpWhen(nullptr);
    if (m_Answered >= 0)
        close(m_Answered);
}

void CStoreThread::Hand(const CStoreJob& job)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Jobs.push_back(job);
    }
    ++m_Pending;
    m_Wake.notify_one();
}

bool CStoreThread::Take(CStoreJob& answer)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // The eventfd is reset only once the queue is found empty: after three answers the fourth Take
    // clears it, so callers take until false.
    if (m_Answers.empty()) {
        uint64_t count;
        if (m_Answered >= 0 && read(m_Answered, &count, sizeof count) < 0) {}
        return false;
    }
    answer = m_Answers.front();
    m_Answers.pop_front();
    --m_Pending;
    return true;
}

void CStoreThread::Stop(StoreStop stop)
{
    StoreStop now = m_Stop.load();
    // The level only rises: a failed exchange reloads `now`, and Stopped after Cancelling changes
    // nothing.
    while (stop > now && !m_Stop.compare_exchange_weak(now, stop)) {}
}

bool CStoreThread::GivingUp() const
{
    StoreStop stop = m_Stop.load();
    return stop >= StoreStop::Cancelling || (m_Untouched && stop == StoreStop::Stopped);
}

void CStoreThread::Work()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this] { return m_Ending || !m_Jobs.empty(); });
        // Jobs left at the end still pass through Do, so the thread returns only with the queue
        // empty.
        if (m_Jobs.empty())
            return;
        CStoreJob job = m_Jobs.front();
        m_Jobs.pop_front();
        // Unlocked during the job, so that Hand and Take never wait for the store.
        lock.unlock();
        Do(job);
        lock.lock();
        m_Answers.push_back(job);
        uint64_t one = 1;
        if (m_Answered >= 0 && write(m_Answered, &one, sizeof one) < 0) {}
    }
}

void CStoreThread::Do(CStoreJob& job)
{
    m_Untouched = job.untouched;
    CDeviceRun& run = job.run;
    StoreStop stop = m_Stop.load();
    job.answer = StoreAnswer::Failed;
    if (job.work != StoreWork::End && stop != StoreStop::None) {
        snprintf(run.reason, sizeof run.reason, "the store failed: %s", NOT_ASKED);
        return;
    }
    if (stop == StoreStop::Ending) {
        snprintf(job.why, sizeof job.why, "%s", ENDED);
        return;
    }
    switch (job.work) {
    case StoreWork::Begin:
        job.answer = m_Ledger.Begin(run) ? StoreAnswer::Done : StoreAnswer::Failed;
        break;
    case StoreWork::Number: {
        // A fresh copy each time keeps one board's number out of the pinned image.
        CDeviceImage image = m_Image;
        job.answer = m_Ledger.Number(run, image);
        break;
    }
    case StoreWork::End:
        job.answer = m_Ledger.End(run) ? StoreAnswer::Done : StoreAnswer::Failed;
        if (job.answer != StoreAnswer::Done)
            snprintf(job.why, sizeof job.why, "%s", m_Ledger.Why());
        break;
    }
}
