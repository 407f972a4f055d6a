// The port's critical message box, for programs that run a Qt application:
// caption "TORVI Flash", the failure's text and one button, "Quit".
#ifndef TORVI_PORT_FAILURE_BOX_H
#define TORVI_PORT_FAILURE_BOX_H

#include "serial/PortFailure.h"

// Shows the box and returns once the user has closed it.
void ShowPortFailureBox(const char* text);

// A handler that shows every failure in the box.
class CPortFailureBox : public CPortFailureHandler {
public:
    void PortFailed(const char* text, const char* reason) override;
};

#endif
