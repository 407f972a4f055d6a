#include "console/ANSITorvi.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "flasher/TorviAbout.h"
#include "serial/ErrorLine.h"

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
    WriteErrorLine("\nTORVI Flash: %s\n", text);
}

void CANSITorvi::TimeWait(unsigned int milliseconds)
{
    usleep(useconds_t(milliseconds) * 1000);
}
