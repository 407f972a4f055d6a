// A self-pipe that wakes a poll() loop from another thread or a signal
// handler.
#ifndef TORVI_SIM_WAKE_PIPE_H
#define TORVI_SIM_WAKE_PIPE_H

#include <string>

namespace torvisim {

class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Open(std::string& error);
    // Async-signal-safe; never blocks.
    void Notify() const noexcept;
    // Empties the pipe.
    void Drain() const;
    int ReadFd() const { return m_Fds[0]; }

private:
    int m_Fds[2] = {-1, -1};
};

}  // namespace torvisim

#endif  // TORVI_SIM_WAKE_PIPE_H
