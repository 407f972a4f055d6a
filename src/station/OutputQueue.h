// Standard output that never holds the station up: the station queues whole
// lines and goes on, a thread of its own writes them. What a reader does
// not take in time is dropped, within a bound, whole lines at a time; once
// there is room again, a notice that counts them goes out first. The
// records on disk never wait for any of this, and the end waits for the
// reader until a deadline only: what it has not taken then is dropped, the
// write under way cut short by a signal to the writer (SIGURG, whose
// handler does nothing).
#ifndef TORVI_STATION_OUTPUT_QUEUE_H
#define TORVI_STATION_OUTPUT_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class COutputQueue {
public:
    // The notice for `lines` dropped lines, a whole line itself.
    using Notice = std::string (*)(unsigned long long lines);
    static constexpr size_t BOUND = 256 * 1024;

    COutputQueue(int fd, Notice notice, size_t bound = BOUND);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Queues `text`, whole lines; drops it whole when the bound would be
    // passed.
    void Write(const char* text, size_t length);
    // Queues `text` whatever the bound: the last lines of a run.
    void WriteKept(const char* text, size_t length);
    // Whether everything queued has been written.
    bool Idle();
    unsigned long long Dropped();
    // Waits until everything queued is written or the output has failed,
    // at most until `deadline`; then drops what is left, and answers the
    // lines so dropped.
    using Deadline = std::chrono::steady_clock::time_point;
    unsigned long long Finish(Deadline deadline);

private:
    void Queue(const char* text, size_t length, bool kept);
    void Run();
    void Write(const std::string& taken);
    void CutShort(std::unique_lock<std::mutex>& hold);

    int m_Fd;
    Notice m_Notice;
    size_t m_Bound;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::string m_Pending;
    bool m_Writing = false;
    bool m_Ending = false;
    bool m_Failed = false;
    bool m_Done = false;
    std::atomic<bool> m_CutShort {false};
    // The bytes of the write under way that are not written yet, once the
    // writer has ended.
    std::string m_Unwritten;
    // Dropped since the last notice, and in all.
    unsigned long long m_Unnoticed = 0;
    unsigned long long m_Dropped = 0;
    std::thread m_Thread;
};

#endif
