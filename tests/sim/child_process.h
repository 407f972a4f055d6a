// The real torvi-sim program run as a child process, its stdout and stderr
// read through pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace simtest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::string& program, const std::vector<std::string>& arguments);
  // The first line on stdout, without its newline; empty if none came in time.
  std::string FirstLine(std::chrono::milliseconds timeout);
  bool Signal(int signal);
  // Waits for the child to end (stdout and stderr reach EOF); its wait status,
  // or -1 if it did not end in time.
  int Wait(std::chrono::milliseconds timeout);

  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }

 private:
  bool Pump(int timeoutMs);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs the program to its end and returns its wait status (-1 on timeout).
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments, std::string* out,
             std::string* err, std::chrono::milliseconds timeout);

}  // namespace simtest
