/*
 * Passes the flasher's reports on as Qt signals, decoding each C string from the local 8-bit
 * encoding into a QString on the way.
 */
#include "gui/QtTorvi.h"

#include <unistd.h>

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
    // Values over 100 are cut while still unsigned, before the cast: 130 is shown as 100.
    emit ProgressShown(int(value > FULL_PERCENT ? FULL_PERCENT : value));
}

// No run goes on in this process: the pause is a plain one.
void CQtTorvi::TimeWait(unsigned int milliseconds)
{
    usleep(useconds_t(milliseconds) * 1000);
}
