#include "ANSITorvi.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "../flasher/TorviAbout.h"

void CANSITorvi::MessageText(char* text)
{
    std::cout << '\n' << std::flush << text << std::flush;
}

void CANSITorvi::WarningText(char* text)
{
    std::cout << text << std::flush;
}

void CANSITorvi::SuccessText(char* text)
{
    std::cout << text << std::flush;
}

void CANSITorvi::ErrorText(char* text)
{
    std::cout << text << std::flush;
}

void CANSITorvi::Progress(unsigned int value)
{
    (void)value;
    std::cout << '.' << std::flush;
}

// One write, so that the line is not split by other output; the line
// break in front ends the output line that the error text continues.
void CANSITorvi::ReasonText(char* text)
{
    char line[REASON_TEXT_SIZE + 32];
    int length = snprintf(line, sizeof line, "\nTORVI Flash: %s\n", text);
    if (length < 0)
        return;
    if (size_t(length) >= sizeof line)
        length = int(sizeof line - 1);
    ssize_t written = write(STDERR_FILENO, line, size_t(length));
    (void)written;
}

void CANSITorvi::TimeWait(unsigned int milliseconds)
{
    usleep(useconds_t(milliseconds) * 1000);
}
