// How the emulated boot loader behaves (connect answers, timing, faults),
// and the command line of torvi-sim that sets it.
#ifndef TORVI_SIM_OPTIONS_H
#define TORVI_SIM_OPTIONS_H

#include <map>
#include <string>
#include <vector>

namespace torvisim {

// The answer to one try of one page, replacing the normal answer.
enum class Fault {
    Normal,   // the normal answer: "OK" for a good frame, "CK" for a bad CRC
    CK,       // "CK": rejected as a bad CRC
    ER,       // "ER": rejected
    Silent,   // no reply at all
    Junk,     // two bytes that are none of the replies ("XY")
    SplitOK,  // "O", a pause longer than one host read timeout, then "K"
    Noisy,    // one junk byte ("X") directly followed by the normal answer
};

// What the device does with a frame that arrives while it still works on an
// earlier one (from that frame's arrival until its reply went out).
enum class Busy {
    Overlap,  // answers each frame replyDelayMs after it arrived, independently
    Queue,    // answers it in turn, replyDelayMs after the previous reply went out
    Drop,     // never sees it: no answer, nothing taken into the image
};

struct FaultRule {
    // The page of the end frame's rules: the end frame's first byte is 0xFF
    // as a page frame's index byte may be, so it has a number of its own.
    static constexpr unsigned END_FRAME = 256;

    unsigned page = 0;     // the frame's index byte, or END_FRAME
    unsigned attempt = 1;  // try number of that page in the current transfer, from 1
    // For the end frame only CK, ER and Silent: each leaves the device in its
    // boot loader; Silent as for a frame cut short, without a reply.
    Fault fault = Fault::Normal;
};

struct Options {
    // Connect request number (from 1, per transfer) -> bytes sent back.
    // An empty map: the device never answers.
    std::map<unsigned, std::string> connectReplies {{1, "TORVI"}};
    // Delay before every page reply ("answer late").
    unsigned replyDelayMs = 0;
    Busy busy = Busy::Overlap;
    // Take the wire time of the 2400-baud line: the host's bytes reach the
    // device one character time after the other from when they were written,
    // and a reply is written once its own bytes could have crossed the line.
    // A byte still on its way when the host's side of the line stops being
    // 2400 8N1 reaches the device garbled (see InboundWire).
    bool wireTime = false;
    // Every byte towards the host in a write() of its own, this long after the
    // previous one went out (a UART without FIFO, a low-latency driver); 0: off.
    unsigned byteGapUs = 0;
    // Bytes towards the host held back and written together at the ticks of
    // this period, counted from Simulator::Open() (a USB adapter's latency
    // timer); 0: off. Wire time and byteGapUs decide when a byte is due, the
    // tick when it goes out.
    unsigned chunkPeriodMs = 0;
    std::vector<FaultRule> faults;
    // Close the line (both pty ends) right after this page was accepted and its
    // reply was read by the host; -1: never.
    int vanishAfterPage = -1;
    // The application that starts once an end frame was taken writes this
    // towards the host, as a firmware that greets does; empty: nothing.
    std::string greeting;
    // Optional symbolic link to the slave device, removed when the line closes.
    std::string linkPath;
};

// Command line of torvi-sim.

struct ProgramOptions {
    Options sim;
    std::string imagePath;   // binary image, written at every end frame
    std::string hexPath;     // Intel HEX, written at every end frame
    std::string reportPath;  // counters, written at exit
    bool keepRunning = false;
    bool help = false;
    bool version = false;
};

struct ParsedCommandLine {
    bool ok = false;
    std::string error;  // when !ok
    ProgramOptions options;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);
std::string UsageText();

}  // namespace torvisim

#endif  // TORVI_SIM_OPTIONS_H
