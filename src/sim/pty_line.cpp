/*
 * Creates a pseudo-terminal pair that stands in for the serial line, with an optional symbolic
 * link as a stable name for the host to open. Open runs its steps in order, since each needs the
 * result of the one before: the master gives the slave's path, and the link points to it. If a
 * step fails, Close undoes what was done so far. The destructor closes too.
 */
#include "sim/pty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace torvisim {

namespace {

std::string Failure(const std::string& what) {
  return what + ": " + std::error_code(errno, std::generic_category()).message();
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // The -1 marks the descriptor as closed, so a second Close does nothing to it.
  fd = -1;
}

}  // namespace

PtyLine::~PtyLine() { Close(); }

bool PtyLine::Open(const std::string& linkPath, std::string& error) {
  Close();
  if (OpenMaster(error) && OpenOwnSlave(error) && MakeLink(linkPath, error)) return true;
  Close();
  return false;
}

bool PtyLine::OpenMaster(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error = Failure("cannot create a pseudo-terminal");
    return false;
  }
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    error = Failure("cannot unlock the pseudo-terminal");
    return false;
  }
  std::array<char, 128> name{};
  if (::ptsname_r(master_, name.data(), name.size()) != 0) {
    error = Failure("cannot get the pseudo-terminal slave name");
    return false;
  }
  slavePath_ = name.data();
  // Keeps the other status flags and adds O_NONBLOCK, so reads and writes on the master return
  // instead of waiting for the host.
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = Failure("cannot make the pseudo-terminal non-blocking");
    return false;
  }
  return true;
}

bool PtyLine::OpenOwnSlave(std::string& error) {
  // Holding our own slave descriptor keeps the line and its settings alive while the host closes
  // and reopens it; on Linux the master's reads would otherwise fail with EIO.
  slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = Failure("cannot open " + slavePath_);
    return false;
  }
  // Raw mode stops the terminal layer from echoing bytes or translating line ends, which would
  // corrupt binary frames.
  termios tio{};
  if (::tcgetattr(slave_, &tio) != 0) {
    error = Failure("cannot read the line settings of " + slavePath_);
    return false;
  }
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B2400);
  ::cfsetospeed(&tio, B2400);
  if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
    error = Failure("cannot set " + slavePath_ + " raw");
    return false;
  }
  return true;
}

bool PtyLine::MakeLink(const std::string& linkPath, std::string& error) {
  if (linkPath.empty()) return true;
  struct stat st {};
  // lstat looks at the link itself, so a dangling link left by an earlier run is found and
  // replaced, while a real file is refused.
  if (::lstat(linkPath.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = linkPath + " exists and is not a symbolic link";
      return false;
    }
    if (::unlink(linkPath.c_str()) != 0) {
      error = Failure("cannot replace the link " + linkPath);
      return false;
    }
  }
  if (::symlink(slavePath_.c_str(), linkPath.c_str()) != 0) {
    error = Failure("cannot create the link " + linkPath);
    return false;
  }
  // Remembered only once the link exists, so RemoveLink ignores a path we failed to create.
  linkPath_ = linkPath;
  return true;
}

void PtyLine::RemoveLink() {
  if (linkPath_.empty()) return;
  std::array<char, 256> target{};
  // readlink adds no terminating zero, so the length comes from `n`.
  const ssize_t n = ::readlink(linkPath_.c_str(), target.data(), target.size() - 1);
  // Only our own link: someone may have pointed it elsewhere meanwhile.
  if (n > 0 && slavePath_ == std::string(target.data(), static_cast<std::size_t>(n))) {
    ::unlink(linkPath_.c_str());
  }
  linkPath_.clear();
}

void PtyLine::Close() {
  RemoveLink();
  CloseFd(slave_);
  CloseFd(master_);
}

int PtyLine::PendingToHost() const {
  int pending = 0;
  // Asked on the slave, this counts bytes written to the master that the host has not read yet; -1
  // means unknown.
  if (slave_ < 0 || ::ioctl(slave_, FIONREAD, &pending) != 0) return -1;
  return pending;
}

}  // namespace torvisim
