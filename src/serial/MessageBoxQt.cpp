// The port's critical message box, for programs that run a Qt application.
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "PosixSerial.h"

void CPosixSerial::MyMessageBox(char* text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("TORVI Flash"),
                    QString::fromLocal8Bit(text), QMessageBox::NoButton, nullptr);
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
}
