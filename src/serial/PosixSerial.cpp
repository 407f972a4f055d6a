#include "serial/PosixSerial.h"

#include <cstdio>
#include <cstring>

#include "serial/DeviceProbe.h"
#include "serial/NetworkName.h"
#include "serial/PortReason.h"

namespace {

// Where the failures go while the program has installed no handler.
CStderrPortFailure g_StandardError;

// The largest read timeout that a terminal's one-byte VTIME entry can hold,
// in tenths: the bound of the port's.
constexpr unsigned MAX_VTIME = 255;

bool FitsDeviceName(const char* name)
{
    return strnlen(name, DEVICE_NAME_SIZE) < DEVICE_NAME_SIZE;
}

bool IsNetworkName(const char* name)
{
    NetworkName parsed;
    return ParseNetworkName(name, parsed) != NameKind::Device;
}

}  // namespace

bool CPosixSerial::Open(char* device)
{
    if (!FitsDeviceName(device)) {
        // Never opened under a cut name; the text shows where it was cut.
        m_Device[0] = '\0';
        char shown[DEVICE_NAME_SIZE];
        snprintf(shown, sizeof shown, "%.*s...", int(DEVICE_NAME_SIZE - 4), device);
        char text[MESSAGE_SIZE];
        snprintf(text, sizeof text, "Could not open %s\nAlready in use ?!?!\n", shown);
        DescribePortFailure(m_Reason, sizeof m_Reason, PortStep::Name, 0, device);
        m_LastFailure[0] = '\0';
        MyMessageBox(text);
        return false;
    }
    snprintf(m_Device, sizeof m_Device, "%s", device);
    m_LastFailure[0] = '\0';
    m_LineGone = false;

    if (IsNetworkName(m_Device))
        return OpenLine(m_Network);
    bool opened = OpenLine(m_Terminal);
    // The device has the boot loader's settings now, which read without
    // waiting until Timeout says otherwise.
    if (m_Terminal.IsOpen())
        m_ReadTenths = 0;
    return opened;
}

// A line that does not open leaves the terminal, closed or not terminal
// enough, as the port's line.
bool CPosixSerial::OpenLine(CLine& line)
{
    PortStep failed = PortStep::Open;
    if (line.Open(m_Device, failed)) {
        m_Line = &line;
        return true;
    }
    ReportFailure(line,
                  failed == PortStep::Settings ? "Can't write port settings on %s\n"
                                               : "Could not open %s\nAlready in use ?!?!\n",
                  failed);
    return false;
}

// Leaves the line as it was found, once the last bytes have left it.
void CPosixSerial::Close()
{
    m_Line->Close();
    m_Line = &m_Terminal;
}

void CPosixSerial::PutLineBack()
{
    m_Line->PutLineBack();
}

bool CPosixSerial::Scan(char* found, unsigned short number, unsigned short kind)
{
    if (kind == 0)
        snprintf(m_Device, sizeof m_Device, "/dev/ttyS%d", number);
    else if (kind == 1)
        snprintf(m_Device, sizeof m_Device, "/dev/ttyUSB%d", number);

    bool answers = ProbeDevice(m_Device).answers;
    if (answers)
        memcpy(found, m_Device, strlen(m_Device) + 1);
    Close();
    return answers;
}

void CPosixSerial::ClearBuffer()
{}

bool CPosixSerial::Drain()
{
    return m_Line->Drain() || TransferFailed("Can't write to %s", PortStep::Write) == 0;
}

bool CPosixSerial::SetSpeed(unsigned baud)
{
    return m_Line->SetSpeed(baud);
}

void CPosixSerial::DiscardInput()
{
    m_Line->DiscardInput();
}

int CPosixSerial::Read(char* buffer, unsigned int count)
{
    int got = m_Line->Read(buffer, count, (long long)m_ReadTenths * 100);
    return got < 0 ? TransferFailed("Can't read from %s", PortStep::Read) : got;
}

int CPosixSerial::Write(char* buffer, unsigned int count)
{
    int put = m_Line->Write(buffer, count);
    return put < 0 ? TransferFailed("Can't write to %s", PortStep::Write) : put;
}

void CPosixSerial::Timeout(unsigned int milliseconds)
{
    unsigned tenths = milliseconds / 100;
    m_ReadTenths = tenths > MAX_VTIME ? MAX_VTIME : tenths;
    m_Line->Timeout(m_ReadTenths);
}

int CPosixSerial::TransferFailed(const char* format, PortStep step)
{
    m_LineGone = m_LineGone || m_Line->Gone();
    ReportFailure(*m_Line, format, step);
    return -1;
}

void CPosixSerial::ReportFailure(const CLine& line, const char* format, PortStep step)
{
    line.DescribeFailure(m_Reason, sizeof m_Reason, step, m_Device);
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, format, m_Device);
    MyMessageBox(text);
}

void CPosixSerial::MyMessageBox(char* text)
{
    CPortFailureHandler& handler = m_FailureHandler ? *m_FailureHandler : g_StandardError;
    if (strcmp(text, m_LastFailure) == 0) {
        handler.PortFailedAgain(text, LastReason());
        return;
    }
    snprintf(m_LastFailure, sizeof m_LastFailure, "%s", text);
    handler.PortFailed(text, LastReason());
}

void CPosixSerial::SetFailureHandler(CPortFailureHandler* handler)
{
    m_FailureHandler = handler;
}
