// What the programs print: the console program before and after its banner,
// and how often a text stands in an output.
#ifndef TORVI_TEST_PROGRAM_OUTPUT_H
#define TORVI_TEST_PROGRAM_OUTPUT_H

#include <cstddef>
#include <string>

#include "flasher/TorviVersion.h"

// The banner ends with "Linux Version" and one empty line.
inline const std::string& BannerEnd()
{
    static const std::string end = "TORVI Flash Tool\nVersion " TORVI_VERSION "\nLinux Version\n\n";
    return end;
}

// How often `part` stands in `text`, overlaps counted.
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The output after the banner, or the whole output when there is no banner.
inline std::string AfterBanner(const std::string& out)
{
    size_t at = out.find(BannerEnd());
    return at == std::string::npos ? out : out.substr(at + BannerEnd().size());
}

inline std::string UsageText(const std::string& program)
{
    return "usage : " + program +
           " [SerialPort] [filename]\n"
           "no options : try to read parameter from .ini file\n"
           "SerialPort : /dev/ttyS0 /dev/ttyS1 /dev/ttyUSB0 ...\n"
           "filename   : complete Path to *.hex file which should be flashed\n"
           "if all parameter are checked .ini file will be generated\n"
           "\n"
           "\n"
           "Press RETURN to Exit\n";
}

// The line after the port's failure text when the device is not there.
inline std::string NoSuchDeviceReason()
{
    return "No such device: the adapter is unplugged or has another name now; "
           "\"ls -l /dev/serial/by-id/\" lists those plugged in.\n";
}

#endif
