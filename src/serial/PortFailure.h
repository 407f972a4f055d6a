// Where the port's failures go. The port shows no UI of its own: it hands
// each failure to the handler that the program installed at its start, and
// to one line on standard error when the program installed none.
#ifndef TORVI_PORT_FAILURE_H
#define TORVI_PORT_FAILURE_H

class CPortFailureHandler {
public:
    virtual ~CPortFailureHandler() {}
    // A failure of the port: `text` as the port composed it, `reason` its
    // cause and what to do in one line, empty when there is none. Returns
    // once the user has seen it, as a message box does.
    virtual void PortFailed(const char* text, const char* reason) = 0;
    // The same failure text once more within one run of the port, from its
    // Open to its Close: it is shown once, and only noted again.
    virtual void PortFailedAgain(const char* text, const char* reason)
    {
        (void)text;
        (void)reason;
    }
};

// The handler of programs that run no GUI: the text goes to standard error,
// whole, on a line of its own and under the program's name, so that it
// stands apart from a half-written output line; the reason follows as one
// more line. A failure that comes again is written again only when its
// reason is one not written yet, so that every reason of a run is there.
class CStderrPortFailure : public CPortFailureHandler {
public:
    void PortFailed(const char* text, const char* reason) override;
    void PortFailedAgain(const char* text, const char* reason) override;

private:
    // The reason written last, cut to this size.
    char m_Written[512] = {};
};

#endif
