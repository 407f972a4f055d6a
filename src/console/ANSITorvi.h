// The console view: the flasher's reports as plain text on standard output.
// A message text opens a line; everything else continues it. The reasons
// for a failure go to standard error, a line of their own each.
#ifndef TORVI_ANSI_TORVI_H
#define TORVI_ANSI_TORVI_H

#include "flasher/Torvi.h"

class CANSITorvi : public CTorvi {
public:
    ~CANSITorvi() override {}

    void MessageText(char* text) override;
    void WarningText(char* text) override;
    void SuccessText(char* text) override;
    void ErrorText(char* text) override;
    void Progress(unsigned int value) override;
    void ReasonText(char* text) override;
    void TimeWait(unsigned int milliseconds) override;
};

#endif
