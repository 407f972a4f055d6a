// The console program: banner, command line, one flashing run, and the wait
// for the user before the window of a started terminal closes.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "console/ANSITorvi.h"
#include "flasher/TorviAbout.h"
#include "serial/StandardDescriptors.h"
#include "serial/TerminationSignals.h"

void showHelp();

CANSITorvi Torvi;

namespace {

constexpr int USAGE_STATUS = -1;
constexpr int FLASHED_STATUS = 0;
constexpr int FAILED_STATUS = 1;

void LineBreak()
{
    std::cout << '\n' << std::flush;
}

void PrintBanner()
{
    std::cout << LICENSE;
    LineBreak();
    LineBreak();
    std::cout << TORVIAbout;
    LineBreak();
    std::cout << "Linux Version";
    LineBreak();
    LineBreak();
}

// Ends when the user presses RETURN (or the input ends); NUL bytes do not
// count as a key.
void WaitForUser()
{
    int c;
    do
        c = getc(stdin);
    while (c == '\0');
}

int Usage(const char* reason, const char* program)
{
    std::cout << reason;
    LineBreak();
    LineBreak();
    std::cout << "usage : " << program;
    showHelp();
    Torvi.m_IniFile[0] = '\0';
    return USAGE_STATUS;
}

// Copies an argument into its field only when it fits whole: a cut name
// would flash a file, or open a device, that the user did not name.
bool TakeArgument(char* field, size_t fieldSize, const char* argument)
{
    size_t length = strlen(argument);
    if (length >= fieldSize)
        return false;
    memcpy(field, argument, length + 1);
    return true;
}

// Output that can no longer be written (a closed pipe, a terminal that hung
// up, a file at its size limit) is dropped and the transfer goes on to its
// end: a device left half flashed is worse than a lost line. Ctrl-C and
// SIGTERM still end the program at once, once the line has its earlier
// settings back.
void KeepRunningWithoutOutput()
{
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    PutLineBackOnTermination(Serial);
}

}  // namespace

void showHelp()
{
    std::cout << " [SerialPort] [filename]";
    LineBreak();
    std::cout << "no options : try to read parameter from .ini file";
    LineBreak();
    std::cout << "SerialPort : /dev/ttyS0 /dev/ttyS1 /dev/ttyUSB0 ...";
    LineBreak();
    std::cout << "filename   : complete Path to *.hex file which should be flashed";
    LineBreak();
    std::cout << "if all parameter are checked .ini file will be generated";
    LineBreak();
    LineBreak();
    LineBreak();
    std::cout << "Press RETURN to Exit";
    LineBreak();
    WaitForUser();
}

int main(int argc, char* argv[])
{
    OpenStandardDescriptors();
    KeepRunningWithoutOutput();
    const char* program = argc > 0 ? argv[0] : "";
    PrintBanner();
    snprintf(Torvi.m_IniFile, sizeof Torvi.m_IniFile, "%s", "TorviFl.ini");

    if (argc > 3)
        return Usage("too many arguments !!", program);
    if (argc == 2)
        return Usage("Torvi Flash help ", program);
    if (argc == 1) {
        if (!Torvi.InitCTorvi())
            return Usage("Can't find ini file !!", program);
        std::cout << "Start TORVI Flash on " << Torvi.m_Port << " flashing " << Torvi.m_HexFile;
        LineBreak();
    }
    if (argc == 3) {
        if (!TakeArgument(Torvi.m_Port, sizeof Torvi.m_Port, argv[1]))
            return Usage("serial port name too long !!", program);
        if (!TakeArgument(Torvi.m_HexFile, sizeof Torvi.m_HexFile, argv[2]))
            return Usage("hex file name too long !!", program);
    }

    Torvi.Programm();

    LineBreak();
    std::cout << "Press RETURN to Exit";
    LineBreak();
    WaitForUser();
    return Torvi.m_Outcome == RunOutcome::Flashed ? FLASHED_STATUS : FAILED_STATUS;
}
