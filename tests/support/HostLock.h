// The lock that the port takes on a device (flock on its inode) belongs to
// the host, not to one run of the suite: CTest's RESOURCE_LOCK keeps the
// tests of one run apart, but a second run on the same machine may hold the
// lock on /dev/ptmx for a moment. A test that opens it waits for that
// holder to let go, and tries again when it lost the lock to one between.
#ifndef TORVI_TEST_HOST_LOCK_H
#define TORVI_TEST_HOST_LOCK_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

// The tries a test makes before it takes a failure for its own.
constexpr int HOST_LOCK_TRIES = 20;

// Blocks until no process holds the device's lock; false when the device
// cannot be opened at all.
inline bool AwaitDeviceUnlocked(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool taken = flock(fd, LOCK_EX) == 0;
    close(fd);
    return taken;
}

#endif
