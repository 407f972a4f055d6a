// The port's critical message box, for programs that run a Qt application:
// caption "TORVI Flash", the failure's text, its cause as the informative
// text, and one button, "Quit".
#ifndef TORVI_PORT_FAILURE_BOX_H
#define TORVI_PORT_FAILURE_BOX_H

#include <QMessageBox>

#include <functional>

#include "serial/PortFailure.h"

class QWidget;

class PortFailureBox {
public:
    // `reason` is the failure's cause in one line, empty when there is none.
    PortFailureBox(const char* text, const char* reason, QWidget* parent = nullptr);

    // Shows the box modal for the whole application and returns once the
    // user has closed it.
    void Exec();
    // Shows the box, leaving every window open to the user, and returns at
    // once; `closed` is called when it is closed, by Quit or by Answer.
    void Open(std::function<void()> closed);
    // Closes the box as Quit does.
    void Answer();

private:
    QMessageBox m_Box;
};

// Shows the box modal for the whole application and returns once the user
// has closed it.
void ShowPortFailureBox(const char* text, const char* reason = "");

// A handler that shows every failure in the box, modal for the whole
// application.
class CPortFailureBox : public CPortFailureHandler {
public:
    void PortFailed(const char* text, const char* reason) override;
};

#endif
