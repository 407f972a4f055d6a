#include "torvi-station/StationOutput.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "serial/ErrorLine.h"
#include "station/SafeText.h"
#include "torvi-station/PlainLine.h"

CStationOutput::CStationOutput(const CHexFile& hex, OutputForm form, bool quiet, unsigned frames,
                               CProductionLog* log)
    : m_Hex(hex), m_Form(form), m_Quiet(quiet), m_Log(log)
{
    if (form == OutputForm::Table && !quiet)
        m_Table.reset(new CLiveTable(frames));
}

// Standard output in whole lines; a reader that has gone
// loses the output, not the flashes (SIGPIPE is ignored).
void CStationOutput::Print(const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

void CStationOutput::Gather(const char* text, size_t length)
{
    if (m_GatheredLength + length > sizeof m_Gathered)
        WriteGathered();
    memcpy(m_Gathered + m_GatheredLength, text, length);
    m_GatheredLength += length;
}

void CStationOutput::WriteGathered()
{
    Print(m_Gathered, m_GatheredLength);
    m_GatheredLength = 0;
}

void CStationOutput::DeviceEvent(RunEvent event, const CDeviceRun& run)
{
    if (m_Form != OutputForm::Json || m_Quiet)
        return;
    CJsonLine line;
    EventRecord(line, event, run);
    const char* text = line.Finish();
    Gather(text, line.Length());
}

void CStationOutput::DeviceFinished(const CDeviceRun& run)
{
    ++m_Devices;
    if (run.outcome == DeviceOutcome::Flashed)
        ++m_Flashed;
    else if (run.outcome == DeviceOutcome::Cancelled)
        ++m_Cancelled;
    else
        ++m_Failed;

    CJsonLine record;
    ResultRecord(record, run, m_Hex);
    const char* text = record.Finish();
    if (m_Log && !m_Log->Append(text, record.Length())) {
        char device[PORT_NAME_SIZE * SAFE_TEXT_GROWTH];
        WriteTerminalText(device, sizeof device, run.device);
        WriteErrorLine("torvi-station: the result of %s is not in the production log: %s\n", device,
                       m_Log->Why());
        m_LogFailed = true;
    }

    char line[PLAIN_LINE_SIZE];
    FinishedLine(line, sizeof line, run, false);
    if (run.outcome != DeviceOutcome::Flashed)
        m_NotFlashed.push_back(line);
    if (m_Form == OutputForm::Json) {
        Gather(text, record.Length());
        WriteGathered();
    } else if (m_Table)
        m_Table->Finished(run);
    else if (!m_Quiet)
        Print(line, strlen(line));
}

void CStationOutput::Tick(const std::vector<const CDeviceRun*>& running)
{
    WriteGathered();
    if (m_Table)
        m_Table->Draw(running);
}

void CStationOutput::Summary()
{
    WriteGathered();
    if (m_Table)
        m_Table->Clear();
    if (m_Form == OutputForm::Json)
        return;
    char line[256];
    int length = snprintf(line, sizeof line, "flashed %u of %u, %u failed, %u cancelled\n",
                          m_Flashed, m_Devices, m_Failed, m_Cancelled);
    Print(line, size_t(length));
    for (const std::string& notFlashed : m_NotFlashed) {
        Print("  ", 2);
        Print(notFlashed.data(), notFlashed.size());
    }
}

int CStationOutput::ExitStatus() const
{
    return m_Flashed == m_Devices && !m_LogFailed ? 0 : 1;
}
