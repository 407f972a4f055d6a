/*
 * Examines a path by stat, open and tcgetattr in turn, returning what is known at the first that
 * fails.
 */
#include "serial/DeviceProbe.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

DeviceProbe ProbeDevice(const char* path)
{
    DeviceProbe probe;
    if (stat(path, &probe.info) != 0 || !S_ISCHR(probe.info.st_mode))
        return probe;
    probe.device = true;
    int handle = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        probe.openError = errno;
        return probe;
    }
    struct termios options;
    // Fails on a character device that is no terminal, such as /dev/null.
    probe.answers = tcgetattr(handle, &options) == 0;
    close(handle);
    return probe;
}
