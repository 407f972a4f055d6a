// One line under the serial port: a terminal device, or a connection to a
// serial server. The port picks one at its Open and hands every operation
// to it once; the line knows why it failed, the port tells the user.
#ifndef TORVI_LINE_H
#define TORVI_LINE_H

#include <cstddef>

#include "serial/PortReason.h"

class CLine {
public:
    virtual ~CLine() {}

    // Opens the line `name` with the boot loader's settings; on failure
    // `failed` says where: at the open itself or at the settings.
    virtual bool Open(const char* name, PortStep& failed) = 0;
    // Once the last bytes written have left the line, puts back what Open
    // changed and closes it. Nothing happens on a line that is not open.
    virtual void Close() = 0;
    // Puts the line's settings back, once the bytes written have left it,
    // and leaves it open. Safe in a signal handler.
    virtual void PutLineBack() = 0;

    // Waits up to `milliseconds` for the device's bytes: returns as soon as
    // one is there, 0 after the wait, -1 on failure.
    virtual int Read(char* buffer, unsigned count, long long milliseconds) = 0;
    // Answers the bytes written, -1 on failure.
    virtual int Write(const char* buffer, unsigned count) = 0;
    // Waits until the bytes written have been handed to the line (for a
    // terminal, tcdrain); false on failure, a hang-up meanwhile included.
    virtual bool Drain() = 0;
    // The port's read timeout is now `tenths` of a second: the input that
    // has arrived is dropped, as a terminal's new settings drop it.
    virtual void Timeout(unsigned tenths) = 0;
    // Throws away the input that has arrived and not been read.
    virtual void DiscardInput() = 0;
    // Once the bytes written have left the line, sets its speed to `baud`
    // (one of UsualBaud's), keeping the input that has arrived; false when
    // this line cannot run at that speed.
    virtual bool SetSpeed(unsigned baud) = 0;

    // Whether a read or a write found the line hung up since Open.
    virtual bool Gone() const = 0;
    // One line on why the last failure at `step` happened on `device`, the
    // name the port was given.
    virtual void DescribeFailure(char* reason, size_t size, PortStep step,
                                 const char* device) const = 0;
};

#endif
