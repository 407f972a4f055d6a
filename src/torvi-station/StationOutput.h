// What torvi-station shows and records of a station's devices: JSON Lines
// (--json), the live table on a terminal or a plain line per finished
// device elsewhere, the production log (--log), and the summary at the end.
#ifndef TORVI_STATION_STATION_OUTPUT_H
#define TORVI_STATION_STATION_OUTPUT_H

#include <memory>
#include <string>
#include <vector>

#include "station/HexFileCheck.h"
#include "station/OutputQueue.h"
#include "station/ProductionLog.h"
#include "station/ResultRecord.h"
#include "station/Station.h"
#include "torvi-station/LiveTable.h"
#include "torvi-station/ResultCommand.h"

enum class OutputForm { Json, Table, Lines };

class CStationOutput : public CStationView {
public:
    // `log` may be null; `frames`: the page frames of a whole transfer.
    CStationOutput(const CHexFile& hex, OutputForm form, bool quiet, unsigned frames,
                   CProductionLog* log);

    void DeviceEvent(RunEvent event, const CDeviceRun& run) override;
    void DeviceFinished(const CDeviceRun& run) override;
    void Tick(const std::vector<const CDeviceRun*>& running) override;
    void Cancelling() override;

    // How long the end waits for a reader of standard output: from the end,
    // or from the moment the station began to cancel its flashes.
    static constexpr int GRACE_SECONDS = 5;
    // The summary line and each device that did not flash, with its reason;
    // then waits until standard output has taken what was queued, within
    // the grace, and says on standard error how many lines it dropped.
    void Summary();
    // In watch mode: tell on standard error when the HEX file on disk no
    // longer holds the bytes that are being flashed.
    void CheckHexFile(const char* path) { m_HexCheck.reset(new CHexFileCheck(path, m_Hex.sha256)); }
    // In watch mode: the live table says what the station waits for.
    void Watching(const char* folder)
    {
        if (m_Table)
            m_Table->Watching(folder);
    }
    // 0 when every device flashed and every record reached the log, else 1.
    int ExitStatus() const;
    // Runs `command` for each finished device (--on-result), within
    // `boundSeconds`; the summary waits for them.
    void RunOnResult(const std::string& command, unsigned boundSeconds);

private:
    static void CommandEnded(void* context, const CResultCommands::CEnded& ended);
    void Print(const char* text, size_t length);
    void PrintKept(const char* text, size_t length);
    void JsonSummary();
    void LookAtHexFile(bool now);
    void TellUnrecorded(const CDeviceRun& run);
    void PlainSummary();
    // Event lines are gathered and written together, whole, once a turn of
    // the station: with hundreds of devices, a write for each would cost
    // the station more than all else it does.
    void Gather(const char* text, size_t length);
    void WriteGathered();

    const CHexFile& m_Hex;
    OutputForm m_Form;
    bool m_Quiet;
    CProductionLog* m_Log;
    COutputQueue m_Out;
    std::unique_ptr<CHexFileCheck> m_HexCheck;
    std::unique_ptr<CLiveTable> m_Table;
    std::unique_ptr<CResultCommands> m_Commands;
    unsigned m_Devices = 0;
    unsigned m_Flashed = 0;
    unsigned m_Failed = 0;
    unsigned m_Cancelled = 0;
    bool m_LogFailed = false;
    bool m_GraceRuns = false;
    COutputQueue::Deadline m_EndBy;
    // The finished lines of the devices that did not flash.
    std::vector<std::string> m_NotFlashed;
    char m_Gathered[2 * CJsonLine::SIZE];
    size_t m_GatheredLength = 0;
};

#endif
