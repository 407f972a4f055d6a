/*
 * Turns what happens to a station's devices into output: records for the production log, lines for
 * standard output through one queue, notes on standard error, and a command per finished device.
 * JSON lines from DeviceEvent and CommandEnded collect in m_Gathered until a Tick, a finished
 * device, a full buffer or the Summary writes them. DeviceFinished counts the outcome, logs the
 * record, starts the command and then shows the result. Summary comes last, because it waits for
 * the commands, whose reports still add lines and may set m_LogFailed; ExitStatus is complete only
 * after it.
 */
#include "torvi-station/StationOutput.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "serial/ErrorLine.h"
#include "station/SafeText.h"
#include "torvi-station/PlainLine.h"

namespace {

// The notice goes into the same stream as the records, so under --json it has to be a JSON line
// too.
std::string JsonNotice(unsigned long long lines)
{
    CJsonLine line;
    line.Text("event", "dropped");
    line.Number("lines", lines);
    const char* text = line.Finish();
    return std::string(text, line.Length());
}

std::string PlainNotice(unsigned long long lines)
{
    return "torvi-station: " + std::to_string(lines) +
           " lines of output dropped: standard output was not read in time\n";
}

}  // namespace

// `hex` is kept as a reference and `log` as a pointer, so both must outlive this object. m_Out is
// declared before m_Table, which is handed it: the queue is built first and destroyed after the
// table.
CStationOutput::CStationOutput(const CHexFile& hex, OutputForm form, bool quiet, unsigned frames,
                               CProductionLog* log)
    : m_Hex(hex),
      m_Form(form),
      m_Quiet(quiet),
      m_Log(log),
      m_Out(STDOUT_FILENO, form == OutputForm::Json ? JsonNotice : PlainNotice)
{
    // With --quiet no table is made, so the other methods need only test m_Table.
    if (form == OutputForm::Table && !quiet)
        m_Table.reset(new CLiveTable(frames, m_Out));
}

// Standard output in whole lines, queued: a reader that is slow loses
// lines, one that has gone loses the output (SIGPIPE is ignored); the
// flashes and the log never wait for either.
void CStationOutput::Print(const char* text, size_t length)
{
    m_Out.Write(text, length);
}

// Used for the summary's lines alone; the rest goes through Print.
void CStationOutput::PrintKept(const char* text, size_t length)
{
    m_Out.WriteKept(text, length);
}

void CStationOutput::Gather(const char* text, size_t length)
{
    // What is gathered goes out first when the new line does not fit: with room for 200 bytes and
    // 150 held, a line of 60 causes a write and then starts at offset 0. One line must not be
    // longer than the whole buffer, as the copy has no check of its own.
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

void CStationOutput::RunOnResult(const std::string& command, unsigned boundSeconds)
{
    // The commands report back through `this`, so this object must stay where it is. A second call
    // would destroy the former CResultCommands, which kills the commands still running.
    m_Commands.reset(new CResultCommands(command, boundSeconds, CommandEnded, this));
}

// How a device's --on-result command ended goes to the production log and,
// with --json and without --quiet, to standard output; a failure to
// standard error as well.
// Whatever it says, the device's outcome stays as it was.
void CStationOutput::CommandEnded(void* context, const CResultCommands::CEnded& ended)
{
    CStationOutput& output = *static_cast<CStationOutput*>(context);
    CJsonLine line;
    line.Text("event", "on-result");
    line.Text("station", StationName());
    line.Text("device", ended.device.c_str());
    if (ended.numbered)
        line.Number("serial", ended.serial);
    line.Text("status", ended.status.c_str());
    line.Seconds("seconds", ended.seconds);
    const char* text = line.Finish();
    // An escaped byte takes more room than the byte itself, hence the factor in the size.
    char device[PORT_NAME_SIZE * SAFE_TEXT_GROWTH];
    WriteTerminalText(device, sizeof device, ended.device.c_str());
    if (output.m_Log && !output.m_Log->Append(text, line.Length())) {
        WriteErrorLine("torvi-station: how --on-result ended for %s is not in the production log: "
                       "%s\n",
                       device, output.m_Log->Why());
        output.m_LogFailed = true;
    }
    if (ended.failed) {
        char status[1024];
        WriteTerminalText(status, sizeof status, ended.status.c_str());
        WriteErrorLine("torvi-station: --on-result for %s: %s\n", device, status);
    }
    // Gathered, not printed, so that it keeps its place among the event lines.
    if (output.m_Form == OutputForm::Json && !output.m_Quiet)
        output.Gather(text, line.Length());
}

void CStationOutput::DeviceEvent(RunEvent event, const CDeviceRun& run)
{
    // Comes before the return below because its warning goes to standard error in every form, also
    // with --quiet.
    if (event == RunEvent::Started)
        LookAtHexFile(true);
    if (m_Form != OutputForm::Json || m_Quiet)
        return;
    CJsonLine line;
    EventRecord(line, event, run);
    const char* text = line.Finish();
    Gather(text, line.Length());
}

void CStationOutput::DeviceFinished(const CDeviceRun& run)
{
    // Each device adds one to m_Devices and one to exactly one of the three outcomes, so these add
    // up to the total.
    ++m_Devices;
    if (run.outcome == DeviceOutcome::Flashed)
        ++m_Flashed;
    else if (run.outcome == DeviceOutcome::Cancelled)
        ++m_Cancelled;
    else
        ++m_Failed;

    // Built in every form, since the log and the command need the record as well.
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

    if (run.unrecorded)
        TellUnrecorded(run);
    // After the log, so that the log holds the result before the end of its command. A command
    // that cannot be started is reported from within Start, so its JSON line is gathered ahead of
    // the result below.
    if (m_Commands)
        m_Commands->Start(run, text, record.Length());

    char line[PLAIN_LINE_SIZE];
    // Without colour, because the same line is kept for the summary.
    FinishedLine(line, sizeof line, run, false);
    if (run.outcome != DeviceOutcome::Flashed)
        m_NotFlashed.push_back(line);
    if (m_Form == OutputForm::Json) {
        Gather(text, record.Length());
        // Written at once, with the events gathered before it, so the order of the lines holds.
        WriteGathered();
    } else if (m_Table)
        m_Table->Finished(run);
    else if (!m_Quiet)
        Print(line, strlen(line));
}

// The store lacks the device's end; its result and the log have it.
void CStationOutput::TellUnrecorded(const CDeviceRun& run)
{
    char device[PORT_NAME_SIZE * SAFE_TEXT_GROWTH];
    char reason[EVENT_TEXT_SIZE * SAFE_TEXT_GROWTH];
    WriteTerminalText(device, sizeof device, run.device);
    WriteTerminalText(reason, sizeof reason, run.reason);
    WriteErrorLine("torvi-station: the store does not hold how %s ended (%s): %s\n", device,
                   run.code, reason);
}

void CStationOutput::Tick(const std::vector<const CDeviceRun*>& running)
{
    // Look comes first: the ends it reports are then written in this same turn.
    if (m_Commands)
        m_Commands->Look();
    WriteGathered();
    LookAtHexFile(false);
    if (m_Table)
        m_Table->Draw(running);
}

void CStationOutput::LookAtHexFile(bool now)
{
    char digest[SHA256_TEXT_SIZE];
    // `digest` is read only when Differs returns true; empty, it means the file could not be read.
    if (m_HexCheck && m_HexCheck->Differs(digest, now)) {
        char path[PATH_SIZE * SAFE_TEXT_GROWTH];
        WriteTerminalText(path, sizeof path, m_Hex.path);
        WriteErrorLine("torvi-station: the HEX file %s on disk no longer matches the image being "
                       "flashed (%s, SHA-256 %s at the start): the station goes on with the image "
                       "it read; start it again to flash the file as it is now\n",
                       path, digest[0] ? "it now reads otherwise" : "it cannot be read now",
                       m_Hex.sha256);
    }
}

void CStationOutput::Cancelling()
{
    // The first call sets the deadline and later ones leave it. After a cancel at 100 s it is 105
    // s; if Summary calls this at 103 s, 2 s remain rather than a new 5.
    if (m_GraceRuns)
        return;
    m_GraceRuns = true;
    m_EndBy = std::chrono::steady_clock::now() + std::chrono::seconds(GRACE_SECONDS);
}

void CStationOutput::Summary()
{
    // May wait up to the commands' bound. The reports that arrive meanwhile gather lines, so the
    // write has to follow.
    if (m_Commands)
        m_Commands->Finish();
    WriteGathered();
    if (m_Table)
        m_Table->Clear();
    if (m_Form == OutputForm::Json)
        JsonSummary();
    else
        PlainSummary();
    // Starts the grace unless a cancel already did; placed after the commands' wait, which would
    // otherwise use it up.
    Cancelling();
    unsigned long long dropped = m_Out.Finish(m_EndBy);
    if (dropped > 0)
        WriteErrorLine("torvi-station: %llu lines of output dropped at the end: standard output "
                       "was not read within %d s\n",
                       dropped, GRACE_SECONDS);
}

void CStationOutput::JsonSummary()
{
    CJsonLine line;
    line.Text("event", "summary");
    line.Text("host", StationHost());
    line.Text("station", StationName());
    line.Number("devices", m_Devices);
    line.Number("flashed", m_Flashed);
    line.Number("failed", m_Failed);
    line.Number("cancelled", m_Cancelled);
    // Counts the lines lost so far; those lost in the final wait are told on standard error only.
    line.Number("dropped_lines", m_Out.Dropped());
    const char* text = line.Finish();
    PrintKept(text, line.Length());
}

void CStationOutput::PlainSummary()
{
    char line[256];
    // The length returned is used as it is, so the line must fit: 34 bytes of text and four 32-bit
    // numbers of up to 10 digits make 74 at most.
    int length = snprintf(line, sizeof line, "flashed %u of %u, %u failed, %u cancelled\n",
                          m_Flashed, m_Devices, m_Failed, m_Cancelled);
    PrintKept(line, size_t(length));
    // Cancelled devices are listed along with failed ones: after "flashed 3 of 5, 1 failed, 1
    // cancelled" come two lines. --quiet does not hold them back.
    for (const std::string& notFlashed : m_NotFlashed) {
        PrintKept("  ", 2);
        PrintKept(notFlashed.data(), notFlashed.size());
    }
}

int CStationOutput::ExitStatus() const
{
    // With no devices at all, 0 equals 0 and the status is 0. A command that failed does not count
    // here, but a record of its end missing from the log does.
    return m_Flashed == m_Devices && !m_LogFailed ? 0 : 1;
}
