// The speeds a line can be set to: the usual speeds of the terminal
// interface, each with its termios constant.
#ifndef TORVI_LINE_SPEED_H
#define TORVI_LINE_SPEED_H

#include <termios.h>

#include <cstddef>

// Whether `baud` is one of them; `speed` gets its constant when it is.
bool TerminalSpeed(unsigned baud, speed_t& speed);
bool UsualBaud(unsigned baud);
// The speeds as one text, "300, 600, ... 4000000", for a usage error.
const char* UsualBauds();

#endif
