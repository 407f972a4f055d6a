#include "flasher/Torvi.h"

#include <cstring>

#include "flasher/LoadFirmware.h"
#include "flasher/TorviAbout.h"
#include "flasher/ViewText.h"
#include "serial/ErrorLine.h"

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
}

CTorvi::~CTorvi()
{
    // A derived front end is already destroyed here, so a view callback would reach CTorvi's own
    // version.
    WriteSettings();
}

int CTorvi::readLine(char* line, FILE* file)
{
    return ReadLine(line, file);
}

bool CTorvi::BuildRAM()
{
    MessageText(ViewText("Bulding  RAM --> "));
    return TakeImage(LoadFirmware(m_HexFile));
}

bool CTorvi::BuildRAMFrom(FILE* file)
{
    MessageText(ViewText("Bulding  RAM --> "));
    return TakeImage(LoadFirmwareFrom(file, m_HexFile));
}

// After a refusal the image holds what the records before the refused one
// set, as the page range does.
bool CTorvi::TakeImage(const CFirmwareLoad& load)
{
    const CFirmwareImage& image = load.image;
    memcpy(m_RAM, image.bytes, sizeof m_RAM);
    m_StartPage = image.startPage;
    m_EndPage = image.endPage;
    for (unsigned at = 0; at < IMAGE_SIZE;) {
        unsigned end = at;
        while (end < IMAGE_SIZE && image.held[end])
            ++end;
        if (end > at)
            DataLoaded(at, end - at);
        at = end + 1;
    }
    if (load.loaded) {
        SuccessText(ViewText("OK !"));
        return true;
    }
    char text[LOAD_ERROR_SIZE];
    snprintf(text, sizeof text, "%s", load.error);
    ErrorText(text);
    if (load.reason[0] != '\0') {
        char reason[REASON_TEXT_SIZE];
        snprintf(reason, sizeof reason, "%s", load.reason);
        ReasonText(reason);
    }
    return false;
}

// The fields are copied whole, as they are, so that the settings file
// sees what they hold.
static_assert(sizeof CSettings::hexFile == sizeof CTorvi::m_HexFile, "the HEX path's size");
static_assert(sizeof CSettings::port == sizeof CTorvi::m_Port, "the device name's size");

CSettings CTorvi::Settings() const
{
    CSettings settings;
    memcpy(settings.hexFile, m_HexFile, sizeof settings.hexFile);
    memcpy(settings.port, m_Port, sizeof settings.port);
    settings.connectTimeout = m_ConnectTimeout;
    settings.replyTimeout = m_FlashTimeout;
    settings.tries = m_MaxTry;
    return settings;
}

bool CTorvi::InitCTorvi()
{
    CSettingsRead read = ReadSettingsFile(m_IniFile, Settings());
    const CSettings& settings = read.settings;
    memcpy(m_HexFile, settings.hexFile, sizeof m_HexFile);
    memcpy(m_Port, settings.port, sizeof m_Port);
    m_ConnectTimeout = settings.connectTimeout;
    m_FlashTimeout = settings.replyTimeout;
    m_MaxTry = settings.tries;
    m_SettingsRead = read.lines;
    for (unsigned i = 0; i < read.reasonCount; ++i)
        ReasonText(read.reasons[i]);
    return read.opened;
}

// Only the settings of a run whose port opened and whose HEX file loaded
// are kept, and only when the next run can read them back as they are.
// Why they were not goes to standard error: the flasher's view is gone by
// the time the settings are written.
void CTorvi::WriteSettings()
{
    if (m_IniFile[0] == '\0' || !m_ParametersChecked)
        return;
    char why[REASON_TEXT_SIZE];
    if (!WriteSettingsFile(m_IniFile, Settings(), m_SettingsRead, why, sizeof why))
        WriteErrorLine("TORVI Flash: %s not written: %s; it is left as it was.\n", m_IniFile, why);
}
