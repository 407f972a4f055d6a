/*
 * Runs a program with its stdout and stderr on pipes and gathers both streams in strings. Start()
 * spawns the child and keeps the read ends; Pump() does one poll and reads what is ready, and
 * FirstLine() and Wait() repeat it until their deadline. A descriptor of -1 marks a stream that
 * has ended, and Wait() reaps the child once both have. A pid of -1 means there is no child to
 * signal or reap.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there; false at EOF.
bool Drain(int& fd, std::string& into) {
  // One read per call, so a stream with nothing more to give cannot block it after poll(). A read
  // error ends the stream just as EOF does.
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  CloseFd(fd);
  return false;
}

}  // namespace

ChildProcess::~ChildProcess() {
  // The guard matters: kill() with -1 would signal every process it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseFd(outFd_);
  CloseFd(errFd_);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 on
  // stdout and stderr stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // With the parent's write ends closed above, EOF can come when the child ends.
  outFd_ = out[0];
  errFd_ = err[0];
  if (spawned != 0) pid_ = -1;
  return spawned == 0;
}

bool ChildProcess::Pump(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) return false;
  // Not just POLLIN: a closed pipe may report POLLHUP alone, and the read is what notices EOF. A
  // descriptor of -1 is ignored by poll().
  if (fds[0].revents != 0) Drain(outFd_, out_);
  if (fds[1].revents != 0) Drain(errFd_, err_);
  return true;
}

std::string ChildProcess::FirstLine(std::chrono::milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  while (out_.find('\n') == std::string::npos && outFd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || !Pump(static_cast<int>(left))) break;
  }
  const std::size_t newline = out_.find('\n');
  return newline == std::string::npos ? std::string() : out_.substr(0, newline);
}

bool ChildProcess::Signal(int signal) { return pid_ > 0 && ::kill(pid_, signal) == 0; }

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  // Both pipes are emptied before waitpid(), or a child with much output would block on a full
  // pipe and not exit.
  while (outFd_ >= 0 || errFd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // On a timeout pid_ is kept, so the destructor still kills the child.
    if (left <= 0 || !Pump(static_cast<int>(left))) return -1;
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) return -1;
  // Once reaped, the number may go to another process, so it must not be signalled again.
  pid_ = -1;
  return status;
}

int RunToEnd(const std::string& program, const std::vector<std::string>& arguments, std::string* out,
             std::string* err, std::chrono::milliseconds timeout) {
  ChildProcess child;
  if (!child.Start(program, arguments)) return -1;
  const int status = child.Wait(timeout);
  if (out != nullptr) *out = child.Stdout();
  if (err != nullptr) *err = child.Stderr();
  return status;
}

}  // namespace simtest
