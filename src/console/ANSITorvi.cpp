#include "ANSITorvi.h"

#include <unistd.h>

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

void CANSITorvi::TimeWait(unsigned int milliseconds)
{
    usleep(useconds_t(milliseconds) * 1000);
}
