// The quiet probe of a serial device, for the port's Scan and for the lists
// of devices that front ends offer: only a character device is opened, as
// the port opens one (without waiting for a carrier line, without taking it
// over, kept from child processes), asked for its terminal settings and
// closed at once. Nothing is written to it and its settings stay as they
// are.
#ifndef TORVI_DEVICE_PROBE_H
#define TORVI_DEVICE_PROBE_H

#include <sys/stat.h>

struct DeviceProbe {
    // A character device is there (links followed); `info` describes it.
    bool device = false;
    // It opened and answered as a terminal.
    bool answers = false;
    // errno of the open that failed; 0 when it opened or was not tried.
    int openError = 0;
    struct stat info = {};
};

DeviceProbe ProbeDevice(const char* path);

#endif
