// The station's store work on a thread of its own, so that a store that
// keeps it waiting never holds the engine's loop: the engine hands it jobs
// (make a device's record, take its board's number, complete its record),
// which it does one at a time in the order they came, on the ledger's one
// connection, which no other thread uses while the thread runs. Each job
// comes back as its answer, in the same order, and Handle() (an eventfd) is
// readable while answers wait to be taken.
//
// How far the station has been stopped decides what a job that waits for
// the store does (Stop):
//   - stopped (no new device): a record or a number for a board that no
//     worker has sent a page is not asked for any more, and a wait for
//     the store for such a board gives up;
//   - cancelling: every wait gives up;
//   - ending (the station's time to end has run out): no job is done any
//     more, each answered as not done.
// So until the end, a job is always tried when it waits for nothing, and a
// record of a device that ended is always asked for.
#ifndef TORVI_STATION_STORE_THREAD_H
#define TORVI_STATION_STORE_THREAD_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "station/DeviceRun.h"
#include "station/RunLedger.h"

enum class StoreWork { Begin, Number, End };

enum class StoreStop { None, Stopped, Cancelling, Ending };

struct CStoreJob {
    StoreWork work = StoreWork::End;
    // The engine's name for the job, handed back with its answer.
    unsigned long long id = 0;
    // No worker has sent the board a page: a stop gives its waits up.
    bool untouched = true;
    // The device's run: Begin sets its storeKey, Number its number and
    // digest, and both its reason when they fail.
    CDeviceRun run;
    // The answer, and the store's reason for an End that failed.
    StoreAnswer answer = StoreAnswer::Failed;
    char why[EVENT_TEXT_SIZE] = {};
};

class CStoreThread {
public:
    // `image`, the pinned one, is copied for each number; both outlive the
    // thread.
    CStoreThread(CRunLedger& ledger, const CDeviceImage& image);
    // Gives up whatever waits or is left and joins the thread.
    ~CStoreThread();
    CStoreThread(const CStoreThread&) = delete;
    CStoreThread& operator=(const CStoreThread&) = delete;

    void Hand(const CStoreJob& job);
    // Takes the next answer; false when none is there.
    bool Take(CStoreJob& answer);
    // Jobs handed whose answers have not been taken.
    unsigned Pending() const { return m_Pending; }
    int Handle() const { return m_Answered; }
    void Stop(StoreStop stop);

private:
    void Work();
    void Do(CStoreJob& job);
    bool GivingUp() const;

    CRunLedger& m_Ledger;
    const CDeviceImage& m_Image;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<CStoreJob> m_Jobs;
    std::deque<CStoreJob> m_Answers;
    bool m_Ending = false;
    std::atomic<StoreStop> m_Stop {StoreStop::None};
    // Whether the job under way is for an untouched board; the thread's own.
    bool m_Untouched = true;
    unsigned m_Pending = 0;
    int m_Answered = -1;
    std::thread m_Thread;
};

#endif
