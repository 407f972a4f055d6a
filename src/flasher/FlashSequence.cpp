// One flashing run: open the port, build the image, wake the boot loader,
// send the pages, and close the port whatever happened.
#include "flasher/Torvi.h"
#include "flasher/ViewText.h"

namespace {

// Room for a text around the longest device name.
constexpr unsigned PORT_TEXT_SIZE = PORT_NAME_SIZE + 64;

}  // namespace

void CTorvi::Programm()
{
    m_Cancel = false;
    m_Flashed = false;
    m_ParametersChecked = false;
    m_Flashed = RunPhases();
    Serial.Close();
}

// The phases in order; the first that fails ends the run with its outcome.
bool CTorvi::RunPhases()
{
    char text[PORT_TEXT_SIZE];
    Progress(0);
    snprintf(text, sizeof text, "Try to initialise %s ", m_Port);
    Status(text);
    snprintf(text, sizeof text, "Open %s --> ", m_Port);
    MessageText(text);
    ViewUpdate();
    if (!Init()) {
        snprintf(text, sizeof text, "Can't initialise %s !", m_Port);
        Status(text);
        return false;
    }

    Status(ViewText("Building  RAM !"));
    ViewUpdate();
    if (!BuildRAM()) {
        Status(ViewText("Building  RAM failed !"));
        return false;
    }
    m_ParametersChecked = true;

    Status(ViewText("Try to connect TORVI !"));
    ViewUpdate();
    Progress(0);
    if (!Connect()) {
        Status(ViewText("Connect to TORVI failed !"));
        return false;
    }

    Status(ViewText("Flashing Firmware !"));
    ViewUpdate();
    if (!SendPage()) {
        Status(ViewText("TORVI dead ?!?! (Firmware damaged try again !)"));
        return false;
    }
    Status(ViewText("TORVI ready to start !"));
    return true;
}

bool CTorvi::Init()
{
    if (!Serial.Open(m_Port)) {
        ErrorText(ViewText("Failed !"));
        return false;
    }
    Serial.Timeout(0);
    SuccessText(ViewText("OK !"));
    return true;
}

bool CTorvi::PortScan(char* found, unsigned short number, unsigned short kind)
{
    return Serial.Scan(found, number, kind);
}
