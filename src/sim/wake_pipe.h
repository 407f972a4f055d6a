// A self-pipe that wakes a poll() loop from another thread or a signal handler.
#pragma once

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
  int ReadFd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace torvisim
