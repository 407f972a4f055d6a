// torvi-chip: the TORVI's ATmega8 on simavr behind a pseudo-terminal, for
// the chip tests and the benchmark. Prints the device path on its first
// line, runs the boot loader (and the application it starts) in real time,
// and on its end writes what the line saw (--report, key=value lines, among
// them what the application said on its UART) and the chip's flash
// (--image, 8192 bytes).
//
// usage: torvi-chip --boot ELF [--port fifo|bytewise|usb] [--hold-reset MS]
//                   [--flip-bit N] [--lose-byte N] [--lose-end-frame-byte N]
//                   [--lose-end-frame-answer N] [--bit-error-rate R]
//                   [--seed N] [--run-after MS]
//                   [--max-seconds S] [--report FILE] [--image FILE]
// It ends once the application has run for --run-after (1000 ms), after
// --max-seconds (120) or at SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ChipLine.h"

namespace {

volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

struct Arguments {
    std::string boot, report, image;
    ChipLineOptions line;
};

bool Parse(int argc, char** argv, Arguments& arguments)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--boot")
            arguments.boot = value;
        else if (option == "--report")
            arguments.report = value;
        else if (option == "--image")
            arguments.image = value;
        else if (option == "--port" && PortFromName(value, arguments.line.port)) {
        } else if (option == "--hold-reset")
            arguments.line.holdResetMs = std::atof(value.c_str());
        else if (option == "--flip-bit")
            arguments.line.flipBitInBurst = unsigned(std::atoi(value.c_str()));
        else if (option == "--lose-byte")
            arguments.line.loseByteInBurst = unsigned(std::atoi(value.c_str()));
        else if (option == "--lose-end-frame-byte")
            arguments.line.loseByteInEndFrame = unsigned(std::atoi(value.c_str()));
        else if (option == "--lose-end-frame-answer")
            arguments.line.loseAnswerToEndFrame = unsigned(std::atoi(value.c_str()));
        else if (option == "--bit-error-rate")
            arguments.line.bitErrorRate = std::atof(value.c_str());
        else if (option == "--seed")
            arguments.line.noiseSeed = unsigned(std::atoi(value.c_str()));
        else if (option == "--run-after")
            arguments.line.runAfterStartMs = std::atof(value.c_str());
        else if (option == "--max-seconds")
            arguments.line.maxSeconds = std::atof(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !arguments.boot.empty();
}

// Printable ASCII as it is, the rest (and the backslash) escaped as \r, \n
// or \xHH: a report line stays one line whatever the application sent.
std::string Escaped(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte < 0x20 || byte > 0x7E || byte == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text;
}

bool WriteReport(const std::string& path, const ChipLine& line)
{
    const ChipLineCounts& c = line.Counts();
    const ReceiveCounts& r = line.Chip().Received();
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    std::fprintf(out, "page_frames=%u\nframes=%u\nend_frames=%u\nconnect_requests=%u\n",
                 c.pageFrames, c.pageFrames + c.endFrames, c.endFrames, c.connectRequests);
    std::fprintf(out, "other_bursts=%u\nhost_bytes=%u\nanswers=%u\n", c.otherBursts, c.hostBytes,
                 c.answers);
    std::fprintf(out, "replies_sent=%u\nreplies_ok=%u\nreplies_ck=%u\nreplies_er=%u\n",
                 c.repliesOk + c.repliesCk + c.repliesEr + c.otherReplies, c.repliesOk, c.repliesCk,
                 c.repliesEr);
    std::fprintf(out, "other_replies=%u\n", c.otherReplies);
    std::fprintf(out, "garbled_from_host=%u\ngarbled_to_host=%u\ngarbled_at_chip=%u\n",
                 c.garbledFromHost, c.garbledToHost, r.garbled);
    std::fprintf(out, "overruns=%u\nreceiver_off=%u\nlost_in_reset=%u\nfaults=%u\n", r.overruns,
                 r.receiverOff, c.lostInReset, c.faults);
    std::fprintf(out, "lost_to_host=%u\n", c.lostToHost);
    std::fprintf(out, "device_reply_us=%.0f\nreply_delivery_us=%.0f\n", c.deviceReplyMs * 1000,
                 c.replyHoldMs * 1000);
    std::fprintf(out, "end_frame_ms=%.3f\n", c.endFrameMs.value_or(-1));
    std::fprintf(out, "damaged_end_frames=%u\nlast_end_frame_damaged=%d\n", c.damagedEndFrames,
                 c.lastEndFrameDamaged ? 1 : 0);
    std::fprintf(out, "application_start_ms=%.3f\n", line.ApplicationStartMs().value_or(-1));
    std::fprintf(out, "led_changes=%u\ncrashed=%d\n", line.LedChangesOfApplication(),
                 line.Chip().Crashed() ? 1 : 0);
    std::fprintf(out, "application_said=%s\napplication_said_ms=%.3f\napplication_garbled=%u\n",
                 Escaped(c.applicationSaid).c_str(), c.applicationSaidMs.value_or(-1),
                 c.applicationGarbled);
    const auto complaints = line.Chip().Complaints();
    std::fprintf(out, "complaints=%zu\n", complaints.size());
    for (const std::string& complaint : complaints)
        std::fprintf(out, "# %s", complaint.c_str());
    return std::fclose(out) == 0;
}

bool WriteImage(const std::string& path, const Atmega8& chip)
{
    const std::vector<std::uint8_t> flash = chip.Flash();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    if (!Parse(argc, argv, arguments)) {
        std::fprintf(stderr,
                     "usage: torvi-chip --boot ELF [--port fifo|bytewise|usb] [--hold-reset MS]\n"
                     "  [--flip-bit N] [--lose-byte N] [--lose-end-frame-byte N]\n"
                     "  [--lose-end-frame-answer N] [--bit-error-rate R] [--seed N]\n"
                     "  [--run-after MS] [--max-seconds S]\n"
                     "  [--report FILE] [--image FILE]\n");
        return 2;
    }
    // simavr prints some of its notes on standard output, where only the
    // device path may go: they go to standard error.
    std::fflush(stdout);
    const int output = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    ChipLine line(arguments.line);
    std::string error;
    const bool opened = line.Open(arguments.boot, error);
    std::fflush(stdout);
    dup2(output, STDOUT_FILENO);
    close(output);
    if (!opened) {
        std::fprintf(stderr, "torvi-chip: %s\n", error.c_str());
        return 1;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("%s\n", line.Device().c_str());
    std::fflush(stdout);
    line.Run(g_Stop);
    bool written = true;
    if (!arguments.report.empty())
        written = WriteReport(arguments.report, line) && written;
    if (!arguments.image.empty())
        written = WriteImage(arguments.image, line.Chip()) && written;
    return written ? 0 : 1;
}
