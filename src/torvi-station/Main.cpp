// torvi-station: one HEX file into many devices at once, a worker process
// per device, a result per device.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "flasher/TorviVersion.h"
#include "serial/ErrorLine.h"
#include "serial/NetworkName.h"
#include "serial/StandardDescriptors.h"
#include "station/DeviceWatch.h"
#include "station/ProductionLog.h"
#include "station/SafeText.h"
#include "station/Station.h"
#include "station/StationTorvi.h"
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

// What a device is, to tell two names of one apart: a file's device and
// inode, or a server's host and port number whatever the scheme. Empty
// when it is neither known nor there.
std::string Identity(const std::string& device)
{
    NetworkName network;
    switch (ParseNetworkName(device.c_str(), network)) {
    case NameKind::Network: {
        std::string host = network.host;
        for (char& c : host)
            c = char(tolower((unsigned char)c));
        return "port " + host + ":" + std::to_string(atoi(network.service));
    }
    case NameKind::Malformed:
        return std::string();
    default:
        break;
    }
    struct stat status;
    if (stat(device.c_str(), &status) != 0)
        return std::string();
    return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The same device named twice, under one name or two, would have two
// workers fight over one line.
bool NamedTwice(const std::vector<std::string>& devices, std::string& error)
{
    std::map<std::string, std::string> seen;
    std::map<std::string, int> names;
    for (const std::string& device : devices) {
        if (names[device]++ > 0) {
            error = "the device " + Shown(device) + " is named twice";
            return true;
        }
        std::string identity = Identity(device);
        if (identity.empty())
            continue;
        auto known = seen.emplace(identity, device);
        if (!known.second) {
            error = Shown(known.first->second) + " and " + Shown(device) + " are the same device";
            return true;
        }
    }
    return false;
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

// The log is written; it must not be the HEX file or a device of the run.
bool LogIsAnInput(const CStationOptions& options, std::string& error)
{
    if (options.log.empty())
        return false;
    std::string log = Identity(options.log);
    if (log.empty() || log.rfind("file ", 0) != 0)
        return false;
    if (Identity(options.hexFile) == log) {
        error = "the production log " + Shown(options.log) + " is the HEX file";
        return true;
    }
    for (const std::string& device : options.devices)
        if (Identity(device) == log) {
            error = "the production log " + Shown(options.log) + " is the device " + Shown(device);
            return true;
        }
    return false;
}

OutputForm FormOf(const CStationOptions& options)
{
    if (options.json)
        return OutputForm::Json;
    return isatty(STDOUT_FILENO) ? OutputForm::Table : OutputForm::Lines;
}

void AddDevices(CStation& station, const std::vector<std::string>& devices)
{
    for (const std::string& device : devices) {
        if (!station.Matches(device))
            continue;
        NetworkName network;
        struct stat status;
        if (ParseNetworkName(device.c_str(), network) == NameKind::Device &&
            stat(device.c_str(), &status) != 0) {
            char reason[256];
            snprintf(reason, sizeof reason, "the device does not exist: %s", strerror(errno));
            station.Refuse(device, reason, "no-device");
            continue;
        }
        station.Add(device);
    }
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
    if (options.help) {
        fputs(StationUsage(), stdout);
        return FLASHED_STATUS;
    }
    if (options.version) {
        fputs("torvi-station (TORVI Flash) " TORVI_VERSION "\n", stdout);
        return FLASHED_STATUS;
    }
    options.settings.match = options.match;

    CHexFile hex;
    CDeviceImage image;
    if (!PinHexFile(options.hexFile, hex, image, error))
        return InputError(error);
    if (NamedTwice(options.devices, error) || NoneMatches(options, error) ||
        LogIsAnInput(options, error))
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
    CStopSignals signals;
    if (!signals.Install())
        return InputError(std::string("no signal pipe: ") + strerror(errno));

    CStationOutput output(hex, FormOf(options), options.quiet, image.Frames(),
                          options.log.empty() ? nullptr : &log);
    CStation station(Torvi, image, options.settings, output);
    if (!options.watch.empty())
        output.CheckHexFile(options.hexFile.c_str());
    AddDevices(station, options.devices);
    station.Run(signals, options.watch.empty() ? nullptr : &watch);
    output.Summary();
    return output.ExitStatus();
}
