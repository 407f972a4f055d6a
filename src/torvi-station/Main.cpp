// torvi-station: one HEX file into many devices at once, a worker process
// per device, a result per device.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "flasher/TorviVersion.h"
#include "serial/ErrorLine.h"
#include "serial/StandardDescriptors.h"
#include "station/DeviceAdmission.h"
#include "station/DeviceWatch.h"
#include "station/ProductionLog.h"
#include "station/RunLedger.h"
#include "station/SafeText.h"
#include "station/Station.h"
#include "station/StationTorvi.h"
#include "store/StoreSecrets.h"
#include "torvi-station/Options.h"
#include "torvi-station/StationOutput.h"

// The program's one flasher object: it checks the HEX file here, and each
// worker runs its device's flash with its own copy.
CStationTorvi Torvi;

namespace {

constexpr int FLASHED_STATUS = 0;
constexpr int USAGE_STATUS = 2;

// The bytes of a name as a terminal may show them.
std::string Shown(const std::string& name)
{
    char shown[PATH_SIZE * SAFE_TEXT_GROWTH];
    WriteTerminalText(shown, sizeof shown, name.c_str());
    return shown;
}

int UsageError(const std::string& error)
{
    if (!error.empty())
        WriteErrorLine("torvi-station: %s\n", error.c_str());
    WriteErrorLine("Try 'torvi-station --help'.\n");
    return USAGE_STATUS;
}

int InputError(const std::string& error)
{
    WriteErrorLine("torvi-station: %s\n", error.c_str());
    return USAGE_STATUS;
}

// Reads and loads the HEX file once, before any device is touched: every
// worker sends the image of those bytes.
bool PinHexFile(const std::string& path, CHexFile& hex, CDeviceImage& image, std::string& error)
{
    if (path.size() >= sizeof Torvi.m_HexFile) {
        error = "the HEX file name is too long";
        return false;
    }
    snprintf(Torvi.m_HexFile, sizeof Torvi.m_HexFile, "%s", path.c_str());
    if (!Torvi.PinImage(hex, image)) {
        error = "the HEX file " + Shown(path) + " is refused: " + Shown(Torvi.Reason());
        return false;
    }
    return true;
}

// The serial number's place must suit the HEX file as it was pinned.
bool CheckSerialAt(const CStationOptions& options, const CDeviceImage& image, std::string& error)
{
    if (!options.serialAt)
        return true;
    char why[512];
    if (CheckSerialPlace(options.serial, image, Torvi.Held(), why, sizeof why))
        return true;
    error = std::string("--serial-at is refused: ") + why;
    return false;
}

// The store, reached and made ready, and the series with a number left,
// before any device is touched.
std::unique_ptr<CRunStore> OpenRunStore(CStationOptions& options, std::string& error)
{
    if (options.store.empty())
        return nullptr;
    char why[1024];
    std::unique_ptr<CRunStore> store = OpenStore(options.store.c_str(), why, sizeof why);
    // A URL may carry a password: it is named by its kind only.
    std::string name = IsPostgresUrl(options.store.c_str()) ? "the PostgreSQL store"
                                                            : "the store " + Shown(options.store);
    if (!store) {
        error = name + " cannot be used: " + Shown(why);
        return nullptr;
    }
    if (!options.serialAt)
        return store;
    AskForLayout(options.serial, options.series);
    if (!store->UseSeries(options.series)) {
        error = "the serial numbers are refused: " + Shown(store->Why());
        return nullptr;
    }
    return store;
}

// A run that would flash nothing is refused, not reported as a success.
bool NoneMatches(const CStationOptions& options, std::string& error)
{
    if (!options.watch.empty())
        return false;
    for (const std::string& device : options.devices)
        if (CStation::NameMatches(options.match, device))
            return false;
    error = "no device's name matches --match " + Shown(options.match);
    return true;
}

// What a file the station writes is: as DeviceIdentity, or for a file that is
// not there yet, its folder's device and inode and its name in it.
std::string WrittenIdentity(const std::string& path)
{
    std::string identity = DeviceIdentity(path);
    if (!identity.empty() || path.empty())
        return identity;
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    struct stat status;
    if (stat(folder.c_str(), &status) != 0)
        return std::string();
    return "name " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "/" +
           path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// A file the station writes (`what` names it) must not be the HEX file, a
// device of the run, or the other file it writes (`otherWhat`), whether
// they are there yet or not.
bool WritesAnInput(const std::string& written, const std::string& what, const std::string& other,
                   const std::string& otherWhat, const CStationOptions& options, std::string& error)
{
    std::string file = WrittenIdentity(written);
    if (written.empty() || file.empty())
        return false;
    if (!other.empty() && WrittenIdentity(other) == file) {
        error = what + " is " + otherWhat + " too: the two need files of their own";
        return true;
    }
    if (file.rfind("file ", 0) != 0)
        return false;
    if (DeviceIdentity(options.hexFile) == file) {
        error = what + " is the HEX file";
        return true;
    }
    for (const std::string& device : options.devices)
        if (DeviceIdentity(device) == file) {
            error = what + " is the device " + Shown(device);
            return true;
        }
    return false;
}

// The log and an SQLite store are written; neither may be an input.
bool WrittenIsAnInput(const CStationOptions& options, std::string& error)
{
    std::string store = IsPostgresUrl(options.store.c_str()) ? std::string() : options.store;
    return WritesAnInput(options.log, "the production log " + Shown(options.log), store,
                         "the store", options, error) ||
           WritesAnInput(store, "the store " + Shown(store), std::string(), std::string(), options,
                         error);
}

OutputForm FormOf(const CStationOptions& options)
{
    if (options.json)
        return OutputForm::Json;
    return isatty(STDOUT_FILENO) ? OutputForm::Table : OutputForm::Lines;
}

// The watched folder is a name: stderr says when what it names changed.
void TellFolderChange(const std::string& folder, FolderChange change)
{
    const char* what = change == FolderChange::There ? "is there now: watching it"
                       : change == FolderChange::Gone
                           ? "is gone, or no folder now: waiting for a folder of that name"
                           : "names another folder now: watching that one";
    WriteErrorLine("torvi-station: the folder %s %s\n", Shown(folder).c_str(), what);
}

// A password given on the command line stays out of /proc/PID/cmdline from
// here on; the options hold their own copy.
void MaskArguments(int argc, char* argv[], const CStationOptions& options)
{
    if (options.store.empty())
        return;
    for (int i = 1; i < argc; ++i)
        if (strstr(argv[i], options.store.c_str()))
            MaskSecrets(argv[i]);
}

}  // namespace

int main(int argc, char* argv[])
{
    OpenStandardDescriptors();
    // Output that can no longer be written is dropped; the flashes go on.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    CStationOptions options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error))
        return UsageError(error);
    MaskArguments(argc, argv, options);
    if (options.help) {
        fputs(StationUsage(), stdout);
        return FLASHED_STATUS;
    }
    if (options.version) {
        fputs("torvi-station (TORVI Flash) " TORVI_VERSION "\n", stdout);
        return FLASHED_STATUS;
    }
    options.settings.match = options.match;
    if (!options.station.empty())
        SetStationName(options.station.c_str());

    CHexFile hex;
    CDeviceImage image;
    if (!PinHexFile(options.hexFile, hex, image, error))
        return InputError(error);
    // The same device named twice, under one name or two, would have two
    // workers fight over one line.
    if (NamedTwice(options.devices, error, Shown) || NoneMatches(options, error) ||
        WrittenIsAnInput(options, error))
        return InputError(error);
    CProductionLog log;
    if (!options.log.empty() && !log.Open(options.log.c_str()))
        return InputError("the production log " + Shown(options.log) +
                          " cannot be opened: " + log.Why());
    CDeviceWatch watch;
    if (!options.watch.empty() && !watch.Open(options.watch.c_str()))
        return InputError("the folder " + Shown(options.watch) +
                          " cannot be watched: " + strerror(errno));
    if (!options.watch.empty() && watch.Waiting())
        WriteErrorLine("torvi-station: the folder %s does not exist yet: waiting for it\n",
                       Shown(options.watch).c_str());
    watch.OnChange([&options](FolderChange change) { TellFolderChange(options.watch, change); });
    if (!CheckSerialAt(options, image, error))
        return InputError(error);
    std::unique_ptr<CRunStore> store = OpenRunStore(options, error);
    if (!options.store.empty() && !store)
        return InputError(error);
    std::unique_ptr<CRunLedger> ledger;
    if (store)
        ledger.reset(new CRunLedger(*store, hex, options.serialAt ? &options.serial : nullptr));
    options.settings.ledger = ledger.get();
    CStopSignals signals;
    if (!signals.Install())
        return InputError(std::string("no signal pipe: ") + strerror(errno));

    CStationOutput output(hex, FormOf(options), options.quiet, image.Frames(),
                          options.log.empty() ? nullptr : &log);
    if (!options.onResult.empty())
        output.RunOnResult(options.onResult, options.onResultTimeout);
    CStation station(Torvi, image, options.settings, output);
    if (!options.watch.empty()) {
        output.CheckHexFile(options.hexFile.c_str());
        output.Watching(options.watch.c_str());
    }
    for (const std::string& device : options.devices)
        station.Offer(device);
    station.Run(signals, options.watch.empty() ? nullptr : &watch);
    output.Summary();
    return output.ExitStatus();
}
