// What a Qt program hears of the port's failures besides their critical
// box: a watch that sees every failure, with the system's cause, before the
// box comes up, and decides whether it comes up at all.
#ifndef TORVI_MESSAGE_BOX_QT_H
#define TORVI_MESSAGE_BOX_QT_H

class CPortFailureWatch {
public:
    virtual ~CPortFailureWatch() {}
    // `text` is the failure's text as the box shows it, `reason` the cause
    // of the failure in one line (empty when the port knows none). Answers
    // whether the box is to be shown for it.
    virtual bool PortFailed(const char* text, const char* reason) = 0;
};

// Sets the one watch of the program's port failures; null for none, with
// which every failure shows its box.
void WatchPortFailures(CPortFailureWatch* watch);

#endif
