/*
 * Turns the command line into ProgramOptions, or into an error message for the user.
 * ParseCommandLine walks the arguments once, pairs each name with its value and passes both to a
 * Parser, which stores settings as they come and stops the walk at the first bad one. The small
 * Parse functions check the text of a value and return nothing when it does not fit. Finish must
 * run last: the checks of options against each other and the table of connect replies need the
 * whole command line, whatever its order.
 */
#include "sim/Options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/Clock.h"
#include "sim/Frame.h"

namespace torvisim {

namespace {

constexpr unsigned long MAX_DELAY_MS = 600000;
constexpr unsigned long MAX_BYTE_GAP_MS = 10000;
constexpr unsigned long MAX_CHUNK_PERIOD_MS = 1000;
constexpr std::size_t MAX_ANSWER_TEXT = 64;

// Both bounds are inclusive, and only plain decimal digits pass.
std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long low,
                                         unsigned long high)
{
    // strtoul by itself skips leading blanks and takes a sign, so "-1" would come back as a huge
    // number. Letting through nothing but digits rules that out before the call.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // strtoul sets errno when the number overflows but does not reset it on success, so an old
    // error would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

// "none" is the older name of "silent", kept for the command lines that use it.
std::optional<Fault> ParseFaultKind(const std::string& kind)
{
    static const std::map<std::string, Fault> kinds {
        {"ck", Fault::CK},       {"er", Fault::ER},     {"silent", Fault::Silent},
        {"none", Fault::Silent}, {"junk", Fault::Junk}, {"split", Fault::SplitOK},
        {"noisy", Fault::Noisy},
    };
    // The match is exact, so "ck" is found and "CK" is not.
    const auto found = kinds.find(kind);
    if (found == kinds.end())
        return std::nullopt;
    return found->second;
}

std::optional<Busy> ParseBusy(const std::string& text)
{
    // Busy::Overlap has no word of its own here: a command line can choose between queue and drop,
    // or leave the setting alone.
    if (text == "queue")
        return Busy::Queue;
    if (text == "drop")
        return Busy::Drop;
    return std::nullopt;
}

// PAGE:TRY:KIND, PAGE a page frame's index byte or "end" for the end frame.
std::optional<FaultRule> ParseFaultRule(const std::string& text)
{
    const std::size_t first = text.find(':');
    // Without a first colon, second becomes npos as well, so the one test below covers both
    // missing separators. For "70:2:ck" first is 2 and second is 4, which gives the page "70", the
    // try "2" and the kind "ck". A third colon stays in the kind and makes it unknown.
    const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const std::string pageText = text.substr(0, first);
    // The range is that of the whole index byte, not of the 144 pages, so a rule can also name a
    // frame whose index lies beyond the image.
    const auto page = pageText == "end" ? std::optional<unsigned long>(FaultRule::END_FRAME)
                                        : ParseNumber(pageText, 0, 255);
    const auto attempt = ParseNumber(text.substr(first + 1, second - first - 1), 1, 1000000);
    const auto kind = ParseFaultKind(text.substr(second + 1));
    if (!page || !attempt || !kind)
        return std::nullopt;
    // For the end frame a rule can only refuse it or stay silent. "end:1:er" passes, while
    // "end:1:split" is refused although "5:1:split" is fine.
    if (*page == FaultRule::END_FRAME && *kind != Fault::CK && *kind != Fault::ER &&
        *kind != Fault::Silent)
        return std::nullopt;
    return FaultRule {static_cast<unsigned>(*page), static_cast<unsigned>(*attempt), *kind};
}

// Collects the options; turns them into ProgramOptions at the end.
class Parser {
public:
    // Returns false with the message in error. After true, error may still hold text and means
    // nothing.
    bool Option(const std::string& name, const std::optional<std::string>& value,
                std::string& error);
    bool NeedsValue(const std::string& name) const;
    bool Finish(ProgramOptions& out, std::string& error) const;

private:
    bool Value(const std::string& name, const std::string& value, std::string& error);

    ProgramOptions m_Options;
    // A set, so a request number given twice counts once.
    std::set<unsigned> m_AnswerOn;
    // Kept apart from m_Options until Finish, so that --answer-text works the same before and
    // after --answer-on.
    std::string m_AnswerText = DEVICE_ANSWER;
    bool m_NeverAnswer = false;
    // This flag and m_ByteGap exist because both options write byteGapUs, whose value alone does
    // not tell whether both were given.
    bool m_Bytewise = false;
    bool m_ByteGap = false;
};

bool Parser::NeedsValue(const std::string& name) const
{
    // ParseCommandLine asks this list whether to take the next argument as a value, and Option
    // whether to call Value. A new option with a value must be added here and get its branch in
    // Value.
    static const std::set<std::string> withValue {
        "--link",     "--answer-on", "--answer-text", "--late",         "--busy",
        "--byte-gap", "--chunks",    "--fault",       "--vanish-after", "--image",
        "--hex",      "--report",    "--greet"};
    return withValue.count(name) != 0;
}

bool Parser::Option(const std::string& name, const std::optional<std::string>& value,
                    std::string& error)
{
    if (NeedsValue(name)) {
        // No value means that the name was the last argument. "--link=" does have a value, an
        // empty one, and is refused in Value.
        if (!value) {
            error = "option " + name + " needs a value";
            return false;
        }
        return Value(name, *value, error);
    }
    // Only the form with an equals sign gets here, such as "--wire-time=1", since a separate
    // argument is not taken for a name outside the list.
    if (value) {
        error = "option " + name + " takes no value";
        return false;
    }
    if (name == "--bytewise") {
        m_Bytewise = true;
        m_Options.sim.byteGapUs = CHARACTER_TIME_US;
        return true;
    }
    // Help and version are only noted. Parsing goes on, so a bad option after --help still makes
    // the whole command line fail.
    if (name == "--never-answer")
        m_NeverAnswer = true;
    else if (name == "--wire-time")
        m_Options.sim.wireTime = true;
    else if (name == "--keep-running")
        m_Options.keepRunning = true;
    else if (name == "--help" || name == "-h")
        m_Options.help = true;
    else if (name == "--version" || name == "-V")
        m_Options.version = true;
    else {
        error = "unknown option " + name;
        return false;
    }
    return true;
}

bool Parser::Value(const std::string& name, const std::string& value, std::string& error)
{
    // Set in advance, so that each branch below can just return false. On success the text stays
    // behind, and callers go by the return value.
    error = "bad value '" + value + "' for " + name;
    if (name == "--link") {
        m_Options.sim.linkPath = value;
        return !value.empty();
    }
    if (name == "--image" || name == "--hex" || name == "--report") {
        std::string& path = name == "--image" ? m_Options.imagePath
                            : name == "--hex" ? m_Options.hexPath
                                              : m_Options.reportPath;
        path = value;
        // An empty path is refused because the program takes an empty path to mean that the file
        // is not wanted.
        return !value.empty();
    }
    if (name == "--greet") {
        m_Options.sim.greeting = value;
        return !value.empty() && value.size() <= MAX_ANSWER_TEXT;
    }
    if (name == "--answer-text") {
        m_AnswerText = value;
        return !value.empty() && value.size() <= MAX_ANSWER_TEXT;
    }
    if (name == "--busy") {
        const auto busy = ParseBusy(value);
        if (busy)
            m_Options.sim.busy = *busy;
        return busy.has_value();
    }
    if (name == "--fault") {
        const auto rule = ParseFaultRule(value);
        // Rules are kept in the order given, and repeated ones are not merged.
        if (rule)
            m_Options.sim.faults.push_back(*rule);
        return rule.has_value();
    }
    // The options left take a number, in two passes over the name: the first picks the range, the
    // second the field to store it in. A new one needs a line in both, since without a range
    // number stays empty and the value is refused.
    std::optional<unsigned long> number;
    if (name == "--answer-on")
        number = ParseNumber(value, 1, 1000000);
    if (name == "--late")
        number = ParseNumber(value, 0, MAX_DELAY_MS);
    // The highest page is 143. A frame with a higher index is not accepted, so the line would
    // never close after it.
    if (name == "--vanish-after")
        number = ParseNumber(value, 0, PAGE_COUNT - 1);
    if (name == "--byte-gap")
        number = ParseNumber(value, 1, MAX_BYTE_GAP_MS);
    if (name == "--chunks")
        number = ParseNumber(value, 1, MAX_CHUNK_PERIOD_MS);
    if (!number)
        return false;
    if (name == "--answer-on")
        m_AnswerOn.insert(static_cast<unsigned>(*number));
    if (name == "--late")
        m_Options.sim.replyDelayMs = static_cast<unsigned>(*number);
    if (name == "--vanish-after")
        m_Options.sim.vanishAfterPage = static_cast<int>(*number);
    if (name == "--byte-gap") {
        m_ByteGap = true;
        // Milliseconds become microseconds: 5 is stored as 5000. The largest gap, 10000 ms, gives
        // 10000000, which fits a 32-bit unsigned.
        m_Options.sim.byteGapUs = static_cast<unsigned>(*number * 1000);
    }
    if (name == "--chunks")
        m_Options.sim.chunkPeriodMs = static_cast<unsigned>(*number);
    return true;
}

bool Parser::Finish(ProgramOptions& out, std::string& error) const
{
    // The two options may come in either order, so the conflict shows only once all arguments are
    // read.
    if (m_NeverAnswer && !m_AnswerOn.empty()) {
        error = "--never-answer and --answer-on exclude each other";
        return false;
    }
    if (m_Bytewise && m_ByteGap) {
        error = "--bytewise and --byte-gap exclude each other";
        return false;
    }
    out = m_Options;
    // The table is built anew from the options, so after --never-answer it is empty.
    out.sim.connectReplies.clear();
    if (m_NeverAnswer)
        return true;
    // Request 1 is the default only while no --answer-on was given. With --answer-on 2 and
    // --answer-on 3 the table holds 2 and 3, and request 1 has no entry.
    const std::set<unsigned> requests = m_AnswerOn.empty() ? std::set<unsigned> {1} : m_AnswerOn;
    for (unsigned request : requests)
        out.sim.connectReplies[request] = m_AnswerText;
    return true;
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, char** argv)
{
    ParsedCommandLine result;
    Parser parser;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        const std::size_t equals = name.find('=');
        // The split is at the first equals sign, so "--link=/tmp/a=b" gives the value "/tmp/a=b".
        // The value is copied before erase cuts it off the name.
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        } else if (parser.NeedsValue(name) && i + 1 < argc) {
            // The next argument is taken as it stands, even if it begins with dashes, and the loop
            // then skips it.
            value = argv[++i];
        }
        // result.error already holds the message, and the options collected so far are not copied
        // into the result.
        if (!parser.Option(name, value, result.error))
            return result;
    }
    result.ok = parser.Finish(result.options, result.error);
    return result;
}

std::string UsageText()
{
    // The numbers in this text are typed in by hand. The gap and chunk ranges, the 4167 us and the
    // image size repeat constants, and must be changed together with them.
    return "Usage: torvi-sim [OPTION]...\n"
           "Emulates the TORVI boot loader on a pseudo-terminal. Prints the slave\n"
           "device path as the first line on stdout, then serves the line.\n"
           "\n"
           "  --link PATH          also make PATH a symbolic link to the slave device\n"
           "  --answer-on N        answer \"TORVI\" to connect request N of a transfer\n"
           "                       (default 1; may be repeated)\n"
           "  --answer-text TEXT   answer TEXT instead of \"TORVI\"\n"
           "  --never-answer       never answer a connect request\n"
           "  --late MS            wait MS milliseconds before every page reply\n"
           "  --busy queue|drop    with --late: the device works on one frame at a time;\n"
           "                       a frame that comes meanwhile is answered in turn, MS\n"
           "                       after the reply before it went out (queue), or never\n"
           "                       seen (drop); without --busy each frame is answered\n"
           "                       MS after it came\n"
           "  --wire-time          take the time of the 2400-baud line: the host's bytes\n"
           "                       reach the device one character time (10 bits) after\n"
           "                       the other, a byte still on its way when the host's\n"
           "                       side stops being 2400 8N1 arrives garbled, and a\n"
           "                       reply goes out once it could have crossed the line\n"
           "  --bytewise           send every byte in a write of its own, one character\n"
           "                       time of the 2400-baud line (4167 us) after the one\n"
           "                       before it (a UART without FIFO)\n"
           "  --byte-gap MS        the same with a gap of MS milliseconds (1 to 10000)\n"
           "  --chunks MS          hold back the bytes for the host and write what is due\n"
           "                       together every MS milliseconds (1 to 1000; 16 for a\n"
           "                       USB adapter's latency timer)\n"
           "  --fault PAGE:TRY:KIND  answer try TRY (from 1) of page PAGE with KIND:\n"
           "                       ck, er, silent (no reply), junk (\"XY\"),\n"
           "                       split (\"O\", 150 ms pause, \"K\"), noisy (\"X\" and\n"
           "                       the normal reply); may be repeated\n"
           "  --fault end:TRY:KIND  do not take try TRY of the end frame: answer it ck\n"
           "                       or er, or silent (no reply, as for a frame cut short)\n"
           "  --vanish-after PAGE  close the line once page PAGE was accepted and its\n"
           "                       reply was read\n"
           "  --greet TEXT         once an end frame was taken, write TEXT towards the\n"
           "                       host, as an application that greets when it starts\n"
           "  --image FILE         at the end frame, write the received 9216-byte image\n"
           "                       (pages not answered \"OK\" read 0xFF)\n"
           "  --hex FILE           at the end frame, write the received pages as Intel HEX\n"
           "  --report FILE        at exit, write the counters as key=value lines\n"
           "  --keep-running       serve further transfers instead of exiting after\n"
           "                       the end frame\n"
           "  --help               show this help\n"
           "  --version            show the version\n"
           "\n"
           "Exit status: 0 after the end frame, on SIGINT/SIGTERM or after vanishing;\n"
           "1 if the line or an output file fails; 2 on a bad command line.\n";
}

}  // namespace torvisim
