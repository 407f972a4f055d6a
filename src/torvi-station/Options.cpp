#include "torvi-station/Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace {

enum Option {
    WATCH = 256,
    MATCH,
    CONNECT_TIMEOUT,
    REPLY_TIMEOUT,
    TRIES,
    JOBS,
    JSON,
    LOG,
};

const struct option OPTIONS[] = {
    {"watch", required_argument, nullptr, WATCH},
    {"match", required_argument, nullptr, MATCH},
    {"connect-timeout", required_argument, nullptr, CONNECT_TIMEOUT},
    {"reply-timeout", required_argument, nullptr, REPLY_TIMEOUT},
    {"tries", required_argument, nullptr, TRIES},
    {"jobs", required_argument, nullptr, JOBS},
    {"json", no_argument, nullptr, JSON},
    {"log", required_argument, nullptr, LOG},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number from `lowest` to `highest`.
bool TakeNumber(const char* name, const char* text, unsigned lowest, unsigned highest,
                unsigned& value, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long number = strtoull(text, &end, 10);
    bool digits = text[0] >= '0' && text[0] <= '9';
    if (!digits || *end != '\0' || errno != 0 || number < lowest || number > highest) {
        error = std::string("--") + name + " takes a whole number from " + std::to_string(lowest) +
                " to " + std::to_string(highest) + ", not \"" + text + "\"";
        return false;
    }
    value = unsigned(number);
    return true;
}

// An empty value is refused: `--match "$UNSET"` would take every device,
// `--log ""` would keep no log.
bool NotEmpty(const char* name, const char* what, const char* text, std::string& error)
{
    if (text[0] != '\0')
        return true;
    error = std::string("--") + name + " takes " + what + ", not an empty text";
    return false;
}

bool TakeOption(int option, CStationOptions& options, std::string& error)
{
    CRunSettings& run = options.settings.run;
    switch (option) {
    case WATCH:
        options.watch = optarg;
        return true;
    case MATCH:
        options.match = optarg;
        return NotEmpty("match", "a glob", optarg, error);
    case CONNECT_TIMEOUT:
        return TakeNumber("connect-timeout", optarg, 1, 3600, run.connectTimeout, error);
    case REPLY_TIMEOUT:
        return TakeNumber("reply-timeout", optarg, 0, 600, run.replyTimeout, error);
    case TRIES:
        return TakeNumber("tries", optarg, 1, 1000, run.tries, error);
    case JOBS:
        return TakeNumber("jobs", optarg, 1, 1000000, options.settings.jobs, error);
    case JSON:
        options.json = true;
        return true;
    case LOG:
        options.log = optarg;
        return NotEmpty("log", "a file name", optarg, error);
    case 'q':
        options.quiet = true;
        return true;
    case 'h':
        options.help = true;
        return true;
    case 'V':
        options.version = true;
        return true;
    default:
        // getopt_long has said what was wrong.
        error = "";
        return false;
    }
}

}  // namespace

bool ParseOptions(int argc, char* argv[], CStationOptions& options, std::string& error)
{
    optind = 1;
    int option;
    while ((option = getopt_long(argc, argv, "qhV", OPTIONS, nullptr)) != -1)
        if (!TakeOption(option, options, error))
            return false;
    if (options.help || options.version)
        return true;
    if (optind >= argc) {
        error = "no HEX file";
        return false;
    }
    options.hexFile = argv[optind++];
    for (; optind < argc; ++optind)
        options.devices.push_back(argv[optind]);
    if (!options.watch.empty() && !options.devices.empty()) {
        error = "--watch takes its devices from the folder: name no device";
        return false;
    }
    if (options.watch.empty() && options.devices.empty()) {
        error = "no device";
        return false;
    }
    return true;
}

const char* StationUsage()
{
    return "usage: torvi-station [OPTIONS] HEXFILE DEVICE...\n"
           "       torvi-station [OPTIONS] --watch FOLDER HEXFILE\n"
           "Flashes HEXFILE into every DEVICE at once, or into every device that\n"
           "appears in FOLDER (such as /dev/serial/by-id) until SIGINT or SIGTERM.\n"
           "\n"
           "  --watch FOLDER         flash each device that appears in FOLDER\n"
           "  --match GLOB           only the devices whose name matches GLOB\n"
           "  --connect-timeout S    seconds to wait for the boot loader (10)\n"
           "  --reply-timeout S      seconds to wait for a page reply (1)\n"
           "  --tries N              tries per page (10)\n"
           "  --jobs N               at most N devices at once (all)\n"
           "  --json                 JSON Lines on standard output\n"
           "  --log FILE             append each result to the production log FILE\n"
           "  -q, --quiet            results only, no progress\n"
           "  -h, --help             this text\n"
           "  -V, --version          the version\n"
           "\n"
           "Exit status: 0 every device flashed, 1 any failed or cancelled,\n"
           "2 a usage error.\n";
}
