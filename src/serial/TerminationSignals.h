// Ctrl-C or SIGTERM in the middle of a run: the line gets its earlier
// settings back before the program ends, as it does at the close.
#ifndef TORVI_TERMINATION_SIGNALS_H
#define TORVI_TERMINATION_SIGNALS_H

#include "serial/PosixSerial.h"

// From now on SIGINT and SIGTERM put `port`'s line back as it was found when
// it is open, and then end the program by the signal, as before.
void PutLineBackOnTermination(CPosixSerial& port);

#endif
