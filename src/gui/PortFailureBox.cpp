#include "gui/PortFailureBox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

void ShowPortFailureBox(const char* text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("TORVI Flash"),
                    QString::fromLocal8Bit(text), QMessageBox::NoButton, nullptr);
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
}

void CPortFailureBox::PortFailed(const char* text, const char* reason)
{
    (void)reason;
    ShowPortFailureBox(text);
}
