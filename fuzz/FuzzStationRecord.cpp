// libFuzzer target for the station's records: a device's name, its USB
// identity, the reason of its failure and the HEX file's path may hold any
// byte but NUL, and each record must stay one valid JSON object on one line
// that gives every text back as it was, whichever record holds it: the
// result (standard output and the production log) and the events of a run.
// The result goes through the production log too, which must hold exactly
// the record.
//
// The input's first byte picks the outcome and the numbers; the rest holds
// the texts, separated by NUL bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzFiles.h"
#include "JsonObject.h"
#include "station/ProductionLog.h"
#include "station/ResultRecord.h"

namespace {

// Copies the next NUL-separated text of the input into `out`, cut to its
// room; moves `at` past it.
void NextText(const uint8_t* data, size_t size, size_t& at, char* out, size_t room)
{
    size_t end = at;
    while (end < size && data[end] != 0)
        ++end;
    size_t length = end - at < room - 1 ? end - at : room - 1;
    memcpy(out, data + at, length);
    out[length] = '\0';
    at = end < size ? end + 1 : end;
}

CDeviceRun RunOf(const uint8_t* data, size_t size, CHexFile& hex)
{
    CDeviceRun run;
    size_t at = 1;
    NextText(data, size, at, run.device, sizeof run.device);
    NextText(data, size, at, run.usb.vendor, sizeof run.usb.vendor);
    NextText(data, size, at, run.usb.model, sizeof run.usb.model);
    NextText(data, size, at, run.usb.serial, sizeof run.usb.serial);
    NextText(data, size, at, run.reason, sizeof run.reason);
    NextText(data, size, at, run.status, sizeof run.status);
    NextText(data, size, at, run.marks, sizeof run.marks);
    NextText(data, size, at, hex.path, sizeof hex.path);
    NextText(data, size, at, hex.sha256, sizeof hex.sha256);
    NextText(data, size, at, run.bootText, sizeof run.bootText);
    unsigned pick = size > 0 ? data[0] : 0;
    run.outcome = DeviceOutcome(pick % 3);
    run.boot = BootCode(BootHeard(pick / 3 % 3));
    run.pages = pick * 37u;
    run.tries = ~0u - pick;
    run.timeouts = pick;
    run.worker = pid_t(pick * 1000003u);
    run.startedUnixMs = (long long)pick * 86400000LL * 365;
    run.seconds = pick * 0.001;
    return run;
}

// The finished record; traps when it is not one line.
std::string Finished(CJsonLine& line)
{
    const char* text = line.Finish();
    Require(strlen(text) == line.Length() && line.Length() < CJsonLine::SIZE);
    Require(line.Length() >= 3 && text[line.Length() - 1] == '\n');
    Require(memchr(text, '\n', line.Length() - 1) == nullptr);
    return std::string(text, line.Length());
}

// The record parsed back; traps when it is not one object.
JsonObject Parsed(const std::string& record)
{
    JsonObject object;
    Require(object.Parse(record));
    return object;
}

void RequireText(const JsonObject& object, const char* key, const char* value)
{
    Require(object.Has(key) && object[key] == std::string(value));
}

// One log file per process, emptied before each record.
CProductionLog& Log(std::string& path)
{
    static std::string file;
    static CProductionLog log;
    if (file.empty()) {
        char dir[512];
        MakeFuzzDir(dir, sizeof dir, "torvi-fuzz-log");
        file = std::string(dir) + "/production.log";
        Require(log.Open(file.c_str()));
    }
    path = file;
    return log;
}

void ResultGoesIntoTheLogWhole(const std::string& record)
{
    std::string path;
    CProductionLog& log = Log(path);
    Require(truncate(path.c_str(), 0) == 0);
    Require(log.Append(record.data(), record.size()));
    int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(handle >= 0);
    std::string held(record.size() + 1, '\0');
    ssize_t n = read(handle, &held[0], held.size());
    close(handle);
    Require(n == ssize_t(record.size()) && held.compare(0, n, record) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CHexFile hex;
    CDeviceRun run = RunOf(data, size, hex);

    CJsonLine result;
    ResultRecord(result, run, hex);
    std::string record = Finished(result);
    JsonObject object = Parsed(record);
    RequireText(object, "device", run.device);
    RequireText(object, "reason", run.reason);
    RequireText(object, "hex", hex.path);
    RequireText(object, "hex_sha256", hex.sha256);
    RequireText(object, "outcome", OutcomeName(run.outcome));
    // What the application wrote is there whenever the boot was checked.
    bool checked = strcmp(run.boot, "not-checked") != 0;
    RequireText(object, "boot", run.boot);
    Require(object.Has("boot_text") == checked);
    if (checked)
        RequireText(object, "boot_text", run.bootText);
    Require(object.Has("usb.vendor") == run.usb.Known());
    if (run.usb.Known()) {
        RequireText(object, "usb.vendor", run.usb.vendor);
        RequireText(object, "usb.model", run.usb.model);
        RequireText(object, "usb.serial", run.usb.serial);
    }
    ResultGoesIntoTheLogWhole(record);

    for (RunEvent event :
         {RunEvent::Started, RunEvent::Status, RunEvent::Page, RunEvent::Try, RunEvent::Numbered}) {
        CJsonLine line;
        EventRecord(line, event, run);
        JsonObject parsed = Parsed(Finished(line));
        RequireText(parsed, "device", run.device);
        if (event == RunEvent::Status)
            RequireText(parsed, "status", run.status);
        if (event == RunEvent::Page || event == RunEvent::Try)
            RequireText(parsed, "marks", run.marks);
    }
    return 0;
}
