#include "flasher/Torvi.h"

#include <cstring>

#include "flasher/TorviAbout.h"

// The port outlives every flasher object: constructed before the objects of
// default priority (the program's flasher among them) and so destroyed after
// them.
CPosixSerial Serial __attribute__((init_priority(101)));

CTorvi::CTorvi()
{
    m_Cancel = false;
    memset(m_Port, 0, sizeof m_Port);
    memset(m_HexFile, 0, sizeof m_HexFile);
    memset(m_IniFile, 0, sizeof m_IniFile);
    m_FlashTimeout = REPLY_TIMEOUT_DEFAULT;
    m_ConnectTimeout = CONNECT_TIMEOUT_DEFAULT;
    m_MaxTry = TRIES_DEFAULT;
    m_StartPage = 0;
    m_EndPage = 0;
    memset(m_RAM, 0, sizeof m_RAM);
    m_Boot = BootHeard::NotChecked;
    memset(m_BootText, 0, sizeof m_BootText);
    m_Outcome = RunOutcome::NotRun;
    m_ParametersChecked = false;
    memset(m_SettingsRead, 0, sizeof m_SettingsRead);
}

CTorvi::~CTorvi()
{
    WriteSettings();
}

int CTorvi::readLine(char* line, FILE* file)
{
    unsigned position = 0;
    bool tooLong = false;
    for (;;) {
        int c = fgetc(file);
        if (c == EOF)
            return LINE_END_OF_INPUT;
        if (position < LINE_BUFFER_SIZE - 2)
            line[position++] = char(c);
        else if (c != '\n')
            tooLong = true;
        else if (!tooLong)
            line[position++] = char(c);
        if (c == '\n')
            break;
    }
    line[position] = '\0';
    return tooLong ? LINE_TOO_LONG : LINE_READ;
}
