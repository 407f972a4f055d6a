// Why the serial port failed, told as the user needs it: the cause in a few
// words and what to do about it.
#ifndef TORVI_PORT_REASON_H
#define TORVI_PORT_REASON_H

#include <cstddef>

enum class PortStep { Name, Open, Settings, Read, Write };

// One line, without a line feed, on why `device` failed at `step` with the
// system's `error` (errno at the failure); empty when there is no more to
// say than the failure text.
void DescribePortFailure(char* reason, size_t size, PortStep step, int error, const char* device);

// One line, without a line feed, that names the other processes that hold
// `device` open without its lock, where the device's answers may go; the
// far end of a pseudo-terminal (its master's holder) is none of them. Empty
// when there are none, or `device` names no device (a network port).
void DescribeOtherReaders(char* reason, size_t size, const char* device);

#endif
