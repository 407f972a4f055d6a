/*
 * Reads the command line into CLineOptions and holds the help text. ParseLineOptions walks the
 * arguments once and hands the value of --listen to ParseListen, which splits it and has Port
 * check the number. The first wrong argument ends the walk with an error text, and options set
 * before it keep their new values.
 */
#include "line/LineOptions.h"

namespace {

bool Port(const std::string& text, int& port)
{
    // Five digits at most keep std::stoi from overflowing; 99999 still converts and is then
    // refused by the range check below.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

}  // namespace

bool ParseListen(const std::string& text, std::string& host, int& port)
{
    // The last colon separates the port, so [::1]:8080 splits into [::1] and 8080.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || !Port(text.substr(colon + 1), port))
        return false;
    host = text.substr(0, colon);
    // An IPv6 address needs its brackets: in ::1:8080 the port could not be told from the address.
    // The brackets are removed here, as host is kept without them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false;
    return !host.empty() && host.find_first_of("[]/ ") == std::string::npos;
}

bool ParseLineOptions(int argc, char* argv[], CLineOptions& options, std::string& error)
{
    bool haveStore = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        // Only the first equals sign splits, so a store URL may contain more of them.
        size_t equals = option.find('=');
        bool inline_value = option.compare(0, 2, "--") == 0 && equals != std::string::npos;
        if (inline_value) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        // The walk goes on after these two, so a later wrong argument is still an error.
        if (option == "--help" || option == "--version") {
            (option == "--help" ? options.help : options.version) = true;
            continue;
        }
        if (option != "--store" && option != "--listen") {
            error = "unknown argument: " + option;
            return false;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like, and the loop then
            // skips it.
            value = argv[++i];
        }
        if (option == "--store") {
            if (value.empty()) {
                error = "--store needs a file or a postgresql:// URL";
                return false;
            }
            options.store = value;
            haveStore = true;
        } else if (!ParseListen(value, options.host, options.port)) {
            error = "--listen wants HOST:PORT, such as 127.0.0.1:8080: " + value;
            return false;
        }
    }
    // --store may be left out only when help or the version is asked for.
    if (!haveStore && !options.help && !options.version) {
        error = "no --store: name the stations' store";
        return false;
    }
    return true;
}

const char* LineUsage()
{
    return "usage: torvi-line --store STORE [--listen HOST:PORT]\n"
           "Shows the day of a production line in a web browser: the records that\n"
           "the stations keep in their run store, read only.\n"
           "\n"
           "  --store STORE       the stations' store: an SQLite file or a\n"
           "                      postgresql:// URL\n"
           "  --listen HOST:PORT  where to serve the page (default 127.0.0.1:8080;\n"
           "                      port 0: one the kernel chooses). An address other\n"
           "                      than loopback lets other machines see the line.\n"
           "  --help              this text\n"
           "  --version           the version\n"
           "\n"
           "The first line on standard output is the page's URL.\n"
           "Exit status: 0 when stopped by SIGINT or SIGTERM, 2 when it cannot start.\n";
}
