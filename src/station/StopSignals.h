// SIGINT and SIGTERM for the station's loop: the handler only counts them
// and wakes the loop through a pipe, which the loop polls.
#ifndef TORVI_STATION_STOP_SIGNALS_H
#define TORVI_STATION_STOP_SIGNALS_H

class CStopSignals {
public:
    // Installs the handlers; false when the pipe cannot be made.
    bool Install();
    // The descriptor that is readable once a signal came.
    int Handle() const;
    // Empties the pipe; then Interrupts() and Terminated() tell what came.
    void Drain();
    unsigned Interrupts() const;
    bool Terminated() const;
};

#endif
