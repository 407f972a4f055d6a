// The port's critical message box, for programs that run a Qt application.
#include "serial/MessageBoxQt.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "serial/PosixSerial.h"

namespace {

// Borrowed, not owned: nothing here deletes it, so whoever destroys a watch must first set another
// or null.
CPortFailureWatch* g_Watch = nullptr;

}  // namespace

void WatchPortFailures(CPortFailureWatch* watch)
{
    g_Watch = watch;
}

void CPosixSerial::MyMessageBox(char* text)
{
    if (g_Watch && !g_Watch->PortFailed(text, LastReason()))
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("TORVI Flash"),
                    QString::fromLocal8Bit(text), QMessageBox::NoButton, nullptr);
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    // Escape counts as Quit too, so the box has one outcome; exec holds the caller until the user
    // has given it.
    box.setEscapeButton(quit);
    box.exec();
}
