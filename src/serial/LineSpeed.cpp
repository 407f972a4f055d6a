#include "serial/LineSpeed.h"

namespace {

const struct {
    unsigned baud;
    speed_t speed;
} SPEEDS[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
    {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

bool TerminalSpeed(unsigned baud, speed_t& speed)
{
    for (const auto& known : SPEEDS)
        if (known.baud == baud) {
            speed = known.speed;
            return true;
        }
    return false;
}

bool UsualBaud(unsigned baud)
{
    speed_t speed;
    return TerminalSpeed(baud, speed);
}

const char* UsualBauds()
{
    return "300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
           "460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, "
           "3000000, 3500000, 4000000";
}
