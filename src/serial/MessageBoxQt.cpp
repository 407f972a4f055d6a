// The port's critical message box, for programs that run a Qt application.
#include "MessageBoxQt.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "PosixSerial.h"

namespace {

CPortFailureWatch* g_Watch = nullptr;

// The port's one-line cause of its last failure.
// PENDING(files): becomes `return port.LastReason();` once CPosixSerial
// has `const char* LastReason() const`; until then the port names none.
const char* ReasonOf(const CPosixSerial& port)
{
    (void)port;
    return "";
}

}  // namespace

void WatchPortFailures(CPortFailureWatch* watch)
{
    g_Watch = watch;
}

void CPosixSerial::MyMessageBox(char* text)
{
    if (g_Watch && !g_Watch->PortFailed(text, ReasonOf(*this)))
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("TORVI Flash"),
                    QString::fromLocal8Bit(text), QMessageBox::NoButton, nullptr);
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
}
