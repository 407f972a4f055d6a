// One flashing run: open the port, build the image, wake the boot loader,
// send the pages, and close the port whatever happened.
#include "flasher/Torvi.h"
#include "flasher/ViewText.h"
#include "serial/PortReason.h"

namespace {

// Room for a text around the longest device name.
constexpr unsigned PORT_TEXT_SIZE = PORT_NAME_SIZE + 64;
// Room for a line that names a few programs.
constexpr unsigned READERS_TEXT_SIZE = 512;

}  // namespace

void CTorvi::Programm()
{
    m_Cancel = false;
    m_ParametersChecked = false;
    m_LinkEnd = LinkEnd::Normally;
    m_ReadAfterEndFrameLength = 0;
    m_Boot = BootHeard::NotChecked;
    m_BootText[0] = '\0';
    m_Outcome = RunPhases();
    Serial.Close();
}

// The phases in order; the first that fails ends the run with its outcome.
RunOutcome CTorvi::RunPhases()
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
        return RunOutcome::PortNotOpened;
    }

    Status(ViewText("Building  RAM !"));
    ViewUpdate();
    if (!LoadImage()) {
        Status(ViewText("Building  RAM failed !"));
        return RunOutcome::ImageRefused;
    }
    m_ParametersChecked = true;

    Status(ViewText("Try to connect TORVI !"));
    ViewUpdate();
    Progress(0);
    if (!Connect()) {
        if (m_LinkEnd == LinkEnd::Normally)
            NameOtherReaders();
        Status(ViewText("Connect to TORVI failed !"));
        return LinkFailure(RunOutcome::NoConnect);
    }
    if (!Connected()) {
        Status(ViewText("Connect to TORVI failed !"));
        return RunOutcome::Cancelled;
    }

    Status(ViewText("Flashing Firmware !"));
    ViewUpdate();
    if (!SendPage()) {
        Status(ViewText("TORVI dead ?!?! (Firmware damaged try again !)"));
        return LinkFailure(RunOutcome::PageFailed);
    }
    if (!CheckBoot()) {
        Status(ViewText("TORVI not started !"));
        return LinkFailure(RunOutcome::NoBoot);
    }
    Status(ViewText("TORVI ready to start !"));
    return RunOutcome::Flashed;
}

// A phase of the link that failed: cancelled or cut off by a line gone when
// the link saw that, else `otherwise`.
RunOutcome CTorvi::LinkFailure(RunOutcome otherwise) const
{
    switch (m_LinkEnd) {
    case LinkEnd::Cancelled:
        return RunOutcome::Cancelled;
    case LinkEnd::LineGone:
        return RunOutcome::LineGone;
    default:
        return otherwise;
    }
}

// The connect time ran out: another program that reads the device may
// have taken its answers.
void CTorvi::NameOtherReaders()
{
    char reason[READERS_TEXT_SIZE];
    DescribeOtherReaders(reason, sizeof reason, m_Port);
    if (reason[0] != '\0')
        ReasonText(reason);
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
