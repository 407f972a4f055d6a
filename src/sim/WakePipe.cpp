/*
 * Turns a notification into a readable descriptor: Notify() writes one byte to the pipe that
 * Open() made, and Drain() reads away what has piled up.
 */
#include "sim/WakePipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace torvisim {

WakePipe::~WakePipe()
{
    for (int& fd : m_Fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

bool WakePipe::Open(std::string& error)
{
    if (m_Fds[0] >= 0)
        return true;
    if (::pipe2(m_Fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error =
            "cannot create a pipe: " + std::error_code(errno, std::generic_category()).message();
        return false;
    }
    return true;
}

void WakePipe::Notify() const noexcept
{
    if (m_Fds[1] < 0)
        return;
    const char byte = 1;
    // A signal handler must leave errno as the interrupted code had it.
    const int saved = errno;
    // A full pipe already wakes the loop; nothing else to do then.
    [[maybe_unused]] const ssize_t n = ::write(m_Fds[1], &byte, 1);
    errno = saved;
}

void WakePipe::Drain() const
{
    char bytes[64];
    // The pipe is non-blocking, so an empty one makes read() fail and ends the loop.
    while (::read(m_Fds[0], bytes, sizeof bytes) > 0) {}
}

}  // namespace torvisim
