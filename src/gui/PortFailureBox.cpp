/*
 * Wraps one message box that either blocks its caller (Exec) or stays open beside the other
 * windows and reports its closing through a callback (Open).
 */
#include "gui/PortFailureBox.h"

#include <QPushButton>
#include <QString>

PortFailureBox::PortFailureBox(const char* text, const char* reason, QWidget* parent)
    : m_Box(QMessageBox::Critical, QStringLiteral("TORVI Flash"), QString::fromLocal8Bit(text),
            QMessageBox::NoButton, parent)
{
    if (reason[0] != '\0')
        m_Box.setInformativeText(QString::fromLocal8Bit(reason));
    QPushButton* quit = m_Box.addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    m_Box.setDefaultButton(quit);
    // Escape then ends the box as Quit does.
    m_Box.setEscapeButton(quit);
}

void PortFailureBox::Exec()
{
    m_Box.exec();
}

void PortFailureBox::Open(std::function<void()> closed)
{
    QObject::connect(&m_Box, &QDialog::finished, &m_Box, [closed](int) { closed(); });
    // Set before show, since modality takes effect when a window is shown.
    m_Box.setWindowModality(Qt::NonModal);
    m_Box.show();
}

void PortFailureBox::Answer()
{
    // The click closes the box through its finished signal, so the callback of Open runs here too;
    // a box already closed is left alone.
    if (m_Box.isVisible())
        m_Box.defaultButton()->click();
}

void ShowPortFailureBox(const char* text, const char* reason)
{
    PortFailureBox(text, reason).Exec();
}

void CPortFailureBox::PortFailed(const char* text, const char* reason)
{
    ShowPortFailureBox(text, reason);
}
