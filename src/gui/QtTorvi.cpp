#include "gui/QtTorvi.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <climits>
#include <cstring>

namespace {

constexpr unsigned FULL_PERCENT = 100;

QString Text(const char* text)
{
    return QString::fromLocal8Bit(text);
}

}  // namespace

void CQtTorvi::Status(char* text)
{
    emit StatusShown(Text(text));
}

void CQtTorvi::MessageText(char* text)
{
    emit MessageShown(Text(text));
}

void CQtTorvi::WarningText(char* text)
{
    emit WarningShown(Text(text));
}

void CQtTorvi::SuccessText(char* text)
{
    emit SuccessShown(Text(text));
}

void CQtTorvi::ErrorText(char* text)
{
    emit ErrorShown(Text(text));
}

void CQtTorvi::ReasonText(char* text)
{
    emit ReasonShown(Text(text));
}

void CQtTorvi::Progress(unsigned int value)
{
    emit ProgressShown(int(value > FULL_PERCENT ? FULL_PERCENT : value));
}

void CQtTorvi::ViewUpdate()
{
    QCoreApplication::processEvents();
}

// The pause lasts its whole time even when Cancel comes meanwhile: it paces
// the device, and the flasher looks at the request right after it.
void CQtTorvi::TimeWait(unsigned int milliseconds)
{
    QEventLoop pause;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &pause, &QEventLoop::quit);
    timer.start(milliseconds > unsigned(INT_MAX) ? INT_MAX : int(milliseconds));
    pause.exec();
}
