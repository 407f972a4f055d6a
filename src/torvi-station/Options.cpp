#include "torvi-station/Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flasher/LinkTimings.h"
#include "serial/LineSpeed.h"
#include "serial/NetworkName.h"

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
    STORE,
    SERIAL_AT,
    SERIAL_FORMAT,
    SERIAL_SERIES,
    SERIAL_FIRST,
    SERIAL_LAST,
    BOOT_EXPECT,
    BOOT_WAIT,
    BOOT_BAUD,
    STATION,
    ON_RESULT,
    ON_RESULT_TIMEOUT,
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
    {"store", required_argument, nullptr, STORE},
    {"serial-at", required_argument, nullptr, SERIAL_AT},
    {"serial-format", required_argument, nullptr, SERIAL_FORMAT},
    {"serial-series", required_argument, nullptr, SERIAL_SERIES},
    {"serial-first", required_argument, nullptr, SERIAL_FIRST},
    {"serial-last", required_argument, nullptr, SERIAL_LAST},
    {"boot-expect", required_argument, nullptr, BOOT_EXPECT},
    {"boot-wait", required_argument, nullptr, BOOT_WAIT},
    {"boot-baud", required_argument, nullptr, BOOT_BAUD},
    {"station", required_argument, nullptr, STATION},
    {"on-result", required_argument, nullptr, ON_RESULT},
    {"on-result-timeout", required_argument, nullptr, ON_RESULT_TIMEOUT},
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
    // strtoull tells an overflow through errno but does not clear it on success, so an old ERANGE
    // would refuse a good number.
    errno = 0;
    unsigned long long number = strtoull(text, &end, 10);
    // strtoull by itself skips leading spaces and accepts a sign, turning "-1" into a huge number.
    // Asking for a digit first refuses " 5", "+5", "-1" and the empty text; "5s" is refused
    // because `end` stops at the 's'.
    bool digits = text[0] >= '0' && text[0] <= '9';
    if (!digits || *end != '\0' || errno != 0 || number < lowest || number > highest) {
        error = std::string("--") + name + " takes a whole number from " + std::to_string(lowest) +
                " to " + std::to_string(highest) + ", not \"" + text + "\"";
        return false;
    }
    // The range was checked in the wide type, so the cast loses nothing: 4294967297 is refused
    // above, while a 32-bit unsigned would have made it 1, a valid number of tries.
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

// A serial number: a whole decimal number that the store can keep.
bool TakeSerial(const char* name, const char* text, unsigned long long& value, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long number = strtoull(text, &end, 10);
    bool digits = text[0] >= '0' && text[0] <= '9';
    // Parsed as in TakeNumber, but kept in the wide type up to STORE_NUMBER_LIMIT. No lower bound
    // is tested because 0 is accepted and the digit test has ruled out a sign. After a refusal
    // `value` is unchanged.
    if (!digits || *end != '\0' || errno != 0 || number > STORE_NUMBER_LIMIT) {
        error = std::string("--") + name + " takes a whole number from 0 to " +
                std::to_string(STORE_NUMBER_LIMIT) + ", not \"" + text + "\"";
        return false;
    }
    value = number;
    return true;
}

// TakeOption passes on only the five SERIAL_ values, so the default case stands for SERIAL_LAST.
// Another serial option sent here without a case of its own would be stored as the last number.
bool TakeSerialOption(int option, CStationOptions& options, std::string& error)
{
    switch (option) {
    case SERIAL_AT:
        options.serialAt = true;
        if (ParseSerialAddress(optarg, options.serial.address))
            return true;
        error = std::string("--serial-at takes an address in the image, decimal or 0x and hex "
                            "digits, below ") +
                std::to_string(IMAGE_SIZE) + ", not \"" + optarg + "\"";
        return false;
    case SERIAL_FORMAT:
        if (ParseSerialFormat(optarg, options.serial.format))
            return true;
        error = std::string("--serial-format takes u16le, u32le, u64le, u32be or ascii:N (N from "
                            "1 to ") +
                std::to_string(SERIAL_ASCII_DIGITS) + "), not \"" + optarg + "\"";
        return false;
    case SERIAL_SERIES:
        options.series.name = optarg;
        return NotEmpty("serial-series", "a name", optarg, error);
    case SERIAL_FIRST:
        // A flag of its own tells a given 0 from a number that was not given.
        options.series.hasFirst = true;
        return TakeSerial("serial-first", optarg, options.series.first, error);
    default:
        options.series.hasLast = true;
        return TakeSerial("serial-last", optarg, options.series.last, error);
    }
}

bool TakeBootOption(int option, CBootCheck& boot, std::string& error)
{
    switch (option) {
    case BOOT_EXPECT:
        if (!NotEmpty("boot-expect", "a text", optarg, error))
            return false;
        if (strlen(optarg) >= sizeof boot.expect) {
            error = "--boot-expect takes a text of at most " +
                    std::to_string(sizeof boot.expect - 1) + " bytes";
            return false;
        }
        snprintf(boot.expect, sizeof boot.expect, "%s", optarg);
        return true;
    case BOOT_WAIT:
        return TakeNumber("boot-wait", optarg, BOOT_WAIT_LEAST, BOOT_WAIT_MOST, boot.waitSeconds,
                          error);
    default:
        if (TakeNumber("boot-baud", optarg, 1, 4000000, boot.baud, error) && UsualBaud(boot.baud))
            return true;
        error =
            std::string("--boot-baud takes one of ") + UsualBauds() + ", not \"" + optarg + "\"";
        return false;
    }
}

// A socket:// line runs at its server's speed, which the boot loader's
// 2400 baud fixes: no other boot speed can be had on it.
bool BootSpeedReachable(const CStationOptions& options, std::string& error)
{
    if (options.bootTiming && !options.settings.run.boot.Set()) {
        error = "--boot-wait and --boot-baud need --boot-expect, the text to wait for";
        return false;
    }
    if (options.settings.run.boot.baud == BOOT_LOADER_BAUD)
        return true;
    for (const std::string& device : options.devices) {
        NetworkName name;
        if (ParseNetworkName(device.c_str(), name) == NameKind::Network &&
            name.scheme == NetworkScheme::Raw) {
            error = "--boot-baud cannot be set on " + device +
                    ": a socket:// line runs at the serial server's own speed, 2400 baud for the "
                    "boot loader; use rfc2217:// for another boot speed";
            return false;
        }
    }
    return true;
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
        return TakeNumber("connect-timeout", optarg, CONNECT_TIMEOUT_LEAST, CONNECT_TIMEOUT_MOST,
                          run.connectTimeout, error);
    case REPLY_TIMEOUT:
        return TakeNumber("reply-timeout", optarg, REPLY_TIMEOUT_LEAST, REPLY_TIMEOUT_MOST,
                          run.replyTimeout, error);
    case TRIES:
        return TakeNumber("tries", optarg, TRIES_LEAST, TRIES_MOST, run.tries, error);
    case JOBS:
        return TakeNumber("jobs", optarg, 1, 1000000, options.settings.jobs, error);
    case JSON:
        options.json = true;
        return true;
    case LOG:
        options.log = optarg;
        return NotEmpty("log", "a file name", optarg, error);
    case STORE:
        options.store = optarg;
        return NotEmpty("store", "a file or a postgresql:// URL", optarg, error);
    case SERIAL_AT:
    case SERIAL_FORMAT:
    case SERIAL_SERIES:
    case SERIAL_FIRST:
    case SERIAL_LAST:
        return TakeSerialOption(option, options, error);
    case BOOT_EXPECT:
    case BOOT_WAIT:
    case BOOT_BAUD:
        options.bootTiming = options.bootTiming || option != BOOT_EXPECT;
        return TakeBootOption(option, run.boot, error);
    case STATION:
        options.station = optarg;
        if (options.station.size() >= STATION_NAME_SIZE) {
            error = "--station takes a name of at most " + std::to_string(STATION_NAME_SIZE - 1) +
                    " bytes";
            return false;
        }
        return NotEmpty("station", "a name", optarg, error);
    case ON_RESULT:
        options.onResult = optarg;
        return NotEmpty("on-result", "a command", optarg, error);
    case ON_RESULT_TIMEOUT:
        options.onResultTimeoutGiven = true;
        return TakeNumber("on-result-timeout", optarg, 1, 3600, options.onResultTimeout, error);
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

// Serial numbers need all of their options, and a store to keep them.
bool SerialOptionsAgree(const CStationOptions& options, std::string& error)
{
    // The format has no flag to say it was given, so it is compared with a fresh CSerialFormat: a
    // format equal to the default does not count as one of the others.
    bool others = !options.series.name.empty() || options.series.hasFirst ||
                  options.series.hasLast || options.serial.format.kind != CSerialFormat().kind ||
                  options.serial.format.width != CSerialFormat().width;
    // Without --serial-at no serial numbers are written, so the options agree exactly when none of
    // the others was set.
    if (!options.serialAt) {
        if (others)
            error = "the serial number options need --serial-at, the place of the number";
        return !others;
    }
    if (options.series.name.empty())
        error = "--serial-at needs --serial-series, the series the numbers are taken from";
    else if (options.store.empty())
        error = "--serial-at needs --store, where the numbers given are kept";
    // The result is read from `error`, so it must be empty on entry: text left in it by the caller
    // would make options that agree fail.
    return error.empty();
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
    if (options.onResultTimeoutGiven && options.onResult.empty()) {
        error = "--on-result-timeout needs --on-result, the command it bounds";
        return false;
    }
    return SerialOptionsAgree(options, error) && BootSpeedReachable(options, error);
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
           "  --store STORE          record each run in STORE, an SQLite file or a\n"
           "                         postgresql:// URL\n"
           "  --serial-at ADDRESS    write each device's serial number at ADDRESS\n"
           "  --serial-format F      u16le, u32le (default), u64le, u32be or ascii:N\n"
           "  --serial-series NAME   take the numbers from the series NAME\n"
           "  --serial-first N       the series' first number, to begin it\n"
           "  --serial-last N        the series' last number\n"
           "  --boot-expect TEXT     after the end frame, flashed only once the\n"
           "                         application has written TEXT\n"
           "  --boot-wait S          seconds to wait for TEXT, twice at most (3)\n"
           "  --boot-baud N          the application's speed while it is heard (2400)\n"
           "  --station NAME         the station's name in its records (the host name)\n"
           "  --on-result CMD        run CMD (/bin/sh -c) for each finished device,\n"
           "                         its result record on standard input\n"
           "  --on-result-timeout S  kill CMD after S seconds (10)\n"
           "  -q, --quiet            results only, no progress\n"
           "  -h, --help             this text\n"
           "  -V, --version          the version\n"
           "\n"
           "Exit status: 0 every device flashed, 1 any failed or cancelled,\n"
           "2 a usage error, a refused input or a store that cannot be used.\n";
}
