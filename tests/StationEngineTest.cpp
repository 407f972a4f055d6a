// The station's engine on its own: the devices it takes by name, the
// workers it leaves behind (none), the worker events' frames, the texts
// that hold names, the digest and the production log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorProcess.h"
#include "HexWriter.h"
#include "Process.h"
#include "StationRun.h"
#include "TempDir.h"
#include "flasher/BootCheck.h"
#include "station/EventFrame.h"
#include "station/JsonLine.h"
#include "station/OutputQueue.h"
#include "station/ProductionLog.h"
#include "station/SafeText.h"
#include "station/Sha256.h"
#include "station/Station.h"

namespace {

// The devices the station ended, and their codes and reasons.
class EndedDevices : public CStationView {
public:
    void DeviceEvent(RunEvent, const CDeviceRun&) override {}
    void DeviceFinished(const CDeviceRun& run) override
    {
        ended.push_back(std::string(run.device) + " " + run.code + ": " + run.reason);
    }
    std::vector<std::string> ended;
};

// Each device offered is taken once, whatever its name: a second name of
// one file or one server port, the same name again and a missing device
// end at once with their reasons, before any worker; the others wait until
// the station stops. A name that does not match is not looked at.
TEST(DeviceAdmission, TheEngineTakesEachDeviceOnceAndRefusesAMissingOne)
{
    TempDir dir;
    std::string tty = dir.Write("ttyA", "");
    std::string link = dir.File("usb-Board_A-if00");
    ASSERT_EQ(symlink(tty.c_str(), link.c_str()), 0);
    std::string missing = dir.File("ttyNONE");
    struct Offer {
        std::string device;
        std::string ended;  // the code and reason; empty: it waits
    } offers[] = {
        {tty, ""},
        {link, "same-device: " + tty + " and " + link + " are the same device"},
        {tty, "same-device: the device " + tty + " is named twice"},
        {missing, "no-device: the device does not exist: No such file or directory"},
        {missing, "no-device: the device does not exist: No such file or directory"},
        {"rfc2217://LocalHost:4001", ""},
        {"socket://localhost:04001",
         "same-device: rfc2217://LocalHost:4001 and socket://localhost:04001 are the same device"},
        {"rfc2217://localhost:4002", ""},
        {dir.File("other"), ""},
    };
    CStationTorvi flasher;
    CDeviceImage image;
    CStationSettings settings;
    settings.match = "[!o]*";
    EndedDevices view;
    CStation station(flasher, image, settings, view);
    std::vector<std::string> expected;
    for (const Offer& offer : offers) {
        station.Offer(offer.device);
        if (!offer.ended.empty())
            expected.push_back(offer.device + " " + offer.ended);
    }
    EXPECT_EQ(view.ended, expected) << "refused at once";

    station.Cancel();
    EXPECT_FALSE(station.Step());
    for (const Offer& offer : offers)
        if (offer.ended.empty() && offer.device != dir.File("other"))
            expected.push_back(offer.device + " not-started: not started: the station was stopped");
    EXPECT_EQ(view.ended, expected);
}

// The workers that started, and the devices in their transfer.
class RunningDevices : public CStationView {
public:
    void DeviceEvent(RunEvent event, const CDeviceRun& run) override
    {
        if (event == RunEvent::Started)
            workers.push_back(run.worker);
        if (event == RunEvent::Page)
            paging.insert(run.device);
    }
    void DeviceFinished(const CDeviceRun& run) override { finished.push_back(run.device); }
    std::vector<pid_t> workers;
    std::set<std::string> paging;
    std::vector<std::string> finished;
};

// A station destroyed in the middle of its run, as a front end that goes
// away may destroy it, leaves no worker behind: each is gone, not even a
// zombie, and its pipe is closed. Its devices are not ended, and the view
// is not told.
TEST(StationEngine, ADestroyedStationLeavesNoWorkerBehind)
{
    TempDir dir;
    std::vector<std::unique_ptr<Emulator>> devices;
    for (int i = 0; i < 2; ++i) {
        devices.emplace_back(new Emulator({"--late", "1500"}));
        ASSERT_FALSE(devices.back()->Device().empty());
    }
    CStationTorvi flasher;
    snprintf(flasher.m_HexFile, sizeof flasher.m_HexFile, "%s",
             dir.Write("three.hex", ThreePageHex()).c_str());
    CHexFile hex;
    CDeviceImage image;
    ASSERT_TRUE(flasher.PinImage(hex, image)) << flasher.Reason();
    CStationSettings settings;
    settings.run.replyTimeout = 5;
    RunningDevices view;
    auto station = std::make_unique<CStation>(flasher, image, settings, view);
    for (const auto& device : devices)
        station->Offer(device->Device());
    station->Begin();
    while (view.paging.size() < devices.size())
        ASSERT_TRUE(station->Step(CStation::TICK_MS)) << "the run ended before its transfer";
    ASSERT_EQ(view.workers.size(), devices.size());
    std::vector<int> pipes = station->Handles();
    ASSERT_EQ(pipes.size(), devices.size());
    EXPECT_EQ(ForkedChildren().size(), devices.size());

    station.reset();

    EXPECT_TRUE(ForkedChildren().empty());
    for (pid_t worker : view.workers) {
        EXPECT_EQ(kill(worker, 0), -1);
        EXPECT_EQ(errno, ESRCH) << "worker " << worker;
        EXPECT_EQ(waitpid(worker, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "worker " << worker;
    }
    for (int pipe : pipes) {
        EXPECT_EQ(fcntl(pipe, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF) << "pipe " << pipe;
    }
    EXPECT_TRUE(view.finished.empty());
}

// The explicit length keeps NUL bytes inside the frame, which a plain C string would end at. A
// writer whose fields did not fit reports size 0 and so gives an empty string.
std::string Frame(const CEventWriter& writer)
{
    size_t size = writer.Size();
    return std::string((const char*)writer.Bytes(), size);
}

// One frame of each kind, as a worker writes them.
std::string EveryKind()
{
    CEventWriter started(EventKind::Started), identity(EventKind::Identity),
        status(EventKind::Status), page(EventKind::Page), tried(EventKind::Try),
        result(EventKind::Result);
    started.Number(4242);
    identity.Text("0403");
    identity.Text("6001");
    identity.Text("A9\"x");
    status.Text("Flashing Firmware !");
    page.Number(7);
    page.Number(112);
    tried.Number(7);
    tried.Number(2);
    for (unsigned long n : {6ul, 0ul, 3ul, 1ul, 1ul, 1ul})
        result.Number(n);
    result.Text(std::string(EVENT_TEXT_SIZE - 1, 'r').c_str());
    CEventWriter text(EventKind::ViewText), progress(EventKind::Progress),
        failure(EventKind::PortFailure), checked(EventKind::Checked), boot(EventKind::Boot);
    text.Number((unsigned long)ViewTextKind::Success);
    text.Text(" flashed !");
    progress.Number(37);
    failure.Number(1);
    failure.Text("Can't write to /dev/ttyUSB0");
    failure.Text("");
    checked.Number(1);
    boot.Number((unsigned long)BootHeard::Heard);
    boot.Text("TORVI app 1.0\r\n");
    return Frame(started) + Frame(identity) + Frame(status) + Frame(page) + Frame(tried) +
           Frame(result) + Frame(text) + Frame(progress) + Frame(failure) + Frame(checked) +
           Frame(boot);
}

// Feeds `stream` in pieces of `piece` bytes; answers the kinds decoded, and
// the decoder as it is at the end.
std::vector<EventKind> Decode(const std::string& stream, size_t piece, CEventDecoder& decoder,
                              std::vector<CEvent>* events = nullptr)
{
    std::vector<EventKind> kinds;
    // `piece` must not be 0, or `at` would never advance. The last piece may be shorter, as substr
    // stops at the end of the stream.
    for (size_t at = 0; at < stream.size(); at += piece) {
        std::string part = stream.substr(at, piece);
        decoder.Feed((const unsigned char*)part.data(), part.size());
        CEvent event;
        // One piece can complete several frames, so the decoder is drained before it is fed again.
        // The loop ends on any other step, whether more bytes are needed or the stream is broken;
        // the caller tells these apart through the decoder.
        while (decoder.Next(event) == CEventDecoder::Step::Event) {
            kinds.push_back(event.kind);
            if (events)
                events->push_back(event);
        }
    }
    return kinds;
}

TEST(EventFrame, EveryEventComesThroughWholeHoweverTheStreamIsSplit)
{
    std::string stream = EveryKind();
    const std::vector<EventKind> all = {
        EventKind::Started,     EventKind::Identity, EventKind::Status,   EventKind::Page,
        EventKind::Try,         EventKind::Result,   EventKind::ViewText, EventKind::Progress,
        EventKind::PortFailure, EventKind::Checked,  EventKind::Boot};
    for (size_t piece = 1; piece <= stream.size(); piece = piece < 80 ? piece + 1 : piece * 2) {
        SCOPED_TRACE(piece);
        CEventDecoder decoder;
        std::vector<CEvent> events;
        EXPECT_EQ(Decode(stream, piece, decoder, &events), all);
        EXPECT_FALSE(decoder.Broken());
        EXPECT_FALSE(decoder.InFrame());
        ASSERT_EQ(events.size(), all.size());
        EXPECT_EQ(events[0].numbers[0], 4242u);
        EXPECT_STREQ(events[1].texts[2], "A9\"x");
        EXPECT_EQ(events[3].numbers[1], 112u);
        EXPECT_EQ(events[5].numberCount, 6u);
        EXPECT_EQ(strlen(events[5].texts[0]), EVENT_TEXT_SIZE - 1);
        EXPECT_STREQ(events[6].texts[0], " flashed !");
        EXPECT_EQ(events[7].numbers[0], 37u);
        EXPECT_EQ(events[8].textCount, 2u);
        EXPECT_STREQ(events[8].texts[1], "");
        EXPECT_EQ(events[9].numbers[0], 1u);
        EXPECT_EQ(events[10].numbers[0], (unsigned long)BootHeard::Heard);
        EXPECT_STREQ(events[10].texts[0], "TORVI app 1.0\r\n");
    }
}

// What a worker that crashed mid-write, or a stream of anything else, does
// to the decoder: the events before the fault, then a reason.
TEST(EventFrame, APartialOrGarbledStreamIsBrokenWithAReason)
{
    // Cuts the first frame off the full stream by measuring an identical Started frame, so `good`
    // is one whole event carrying 4242.
    std::string good = EveryKind().substr(0, Frame([] {
                                                 CEventWriter w(EventKind::Started);
                                                 w.Number(4242);
                                                 return w;
                                             }())
                                                 .size());
    std::string status = Frame([] {
        CEventWriter w(EventKind::Status);
        w.Text("abc");
        return w;
    }());
    std::string withNul = status;
    // This offset is past the four header bytes and the start of the payload, inside "abc"; the
    // frame's length stays right and only the text's content is at fault.
    withNul[7] = '\0';
    std::string shortLength = status;
    // The header is a start byte, the kind and a two-byte length, high byte first. One less in the
    // low byte makes the text run one byte past the declared payload.
    shortLength[3] = char(status[3] - 1);
    std::string tooLong = status;
    // In the high byte of the length, 0x7F declares at least 32512 bytes, which is refused from
    // the header without waiting for such a payload.
    tooLong[2] = char(0x7F);
    struct Case {
        const char* name;
        std::string tail;
        const char* why;  // null: not broken, only unfinished
    } cases[] = {
        {"cut in the header", status.substr(0, 3), nullptr},
        {"cut in the payload", status.substr(0, status.size() - 1), nullptr},
        {"a stray byte", "x" + status, "a byte that begins no event"},
        {"an unknown kind", std::string("\xE7\x20\x00\x00", 4), "an event of no known kind"},
        {"a NUL in a text", withNul, "an event whose fields do not match its kind"},
        {"fields longer than the frame", shortLength,
         "an event whose fields do not match its kind"},
        {"a length beyond any frame", tooLong, "an event longer than an event can be"},
        {"text output of a console", "Sending Page 000 of 003 --> ", "a byte that begins no event"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEventDecoder decoder;
        // The good frame behind the fault shows that a broken decoder stays broken: a second
        // Started would appear in `kinds` if it picked up the stream again.
        std::vector<EventKind> kinds = Decode(good + c.tail + good, 1, decoder);
        if (c.why) {
            EXPECT_EQ(kinds, std::vector<EventKind> {EventKind::Started});
            EXPECT_TRUE(decoder.Broken());
            EXPECT_STREQ(decoder.Why(), c.why);
        } else {
            // An unfinished frame would take the following good frame's bytes as its own, so this
            // case is decoded afresh with nothing after the cut.
            CEventDecoder cut;
            EXPECT_EQ(Decode(good + c.tail, 1, cut), std::vector<EventKind> {EventKind::Started});
            EXPECT_FALSE(cut.Broken());
            EXPECT_TRUE(cut.InFrame());
        }
    }
}

// One text of this length passes in a Result, but three together exceed a frame. The writer then
// reports size 0 instead of giving a shortened event.
TEST(EventFrame, AFrameThatWouldNotFitIsNotWritten)
{
    CEventWriter identity(EventKind::Identity);
    std::string text(EVENT_TEXT_SIZE - 1, 'x');
    for (int i = 0; i < 3; ++i)
        identity.Text(text.c_str());
    EXPECT_EQ(identity.Size(), 0u);
}

std::string Json(const std::string& text)
{
    char out[4096];
    WriteJsonString(out, sizeof out, text.c_str());
    return out;
}

std::string Terminal(const std::string& text)
{
    char out[4096];
    WriteTerminalText(out, sizeof out, text.c_str());
    return out;
}

TEST(SafeText, NamesAreEscapedAsEachFormNeeds)
{
    // `store`: empty when it is the text itself, as the JSON string holds it.
    struct Case {
        std::string text, json, terminal, store;
    } cases[] = {
        {"/dev/ttyUSB0", "\"/dev/ttyUSB0\"", "/dev/ttyUSB0", ""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\\\c", ""},
        {"line\nfeed\r\t", "\"line\\nfeed\\r\\t\"", "line\\x0afeed\\x0d\\x09", ""},
        {"\x1b[31m\x7f", "\"\\u001b[31m\\u007f\"", "\\x1b[31m\\x7f", ""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c\"",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", ""},
        {"bad\xff\xfe", "\"bad\\udcff\\udcfe\"", "bad\\xff\\xfe", "bad\\xff\\xfe"},
        {"cut\xe2\x82", "\"cut\\udce2\\udc82\"", "cut\\xe2\\x82", "cut\\xe2\\x82"},
        {"overlong\xc0\xaf", "\"overlong\\udcc0\\udcaf\"", "overlong\\xc0\\xaf",
         "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "\"surrogate\\udced\\udca0\\udc80\"", "surrogate\\xed\\xa0\\x80",
         "surrogate\\xed\\xa0\\x80"},
        {"c1\xc2\x9b", "\"c1\xc2\x9b\"", "c1\\xc2\\x9b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        EXPECT_EQ(Json(c.text), c.json);
        EXPECT_EQ(Terminal(c.text), c.terminal);
        char store[256];
        WriteStoreText(store, sizeof store, c.text.c_str());
        EXPECT_EQ(store, c.store.empty() ? c.text : c.store);
        JsonObject object;
        ASSERT_TRUE(object.Parse("{\"k\":" + Json(c.text) + "}"));
        EXPECT_EQ(object["k"], c.text) << "the bytes come back";
    }
}

// A text too long for its room is cut at a whole escape, and the string
// and the object stay closed.
TEST(SafeText, ATextThatDoesNotFitIsCutWhole)
{
    for (size_t size = 3; size < 24; ++size) {
        char out[32];
        size_t length = WriteJsonString(out, size, "ab\"\xff\ncd");
        EXPECT_LT(length, size);
        EXPECT_EQ(out[length - 1], '"');
        JsonObject object;
        EXPECT_TRUE(object.Parse(std::string("{\"k\":") + out + "}")) << out;
    }
    CJsonLine line;
    // Each of these bytes needs a six-character escape, 240000 characters in all. The line must
    // still stay within its size and end with its brace and line feed, even with another field
    // added afterwards.
    std::string huge(40000, '\x01');
    line.Text("device", huge.c_str());
    line.Number("pages", 3);
    std::string text = line.Finish();
    EXPECT_LE(text.size(), CJsonLine::SIZE);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
}

TEST(Sha256, AgreesWithSha256sum)
{
    TempDir dir;
    std::mt19937 random(7);
    // SHA-256 works on 64-byte blocks and pads with at least 9 bytes. 55 bytes still fit one block
    // with the padding while 56 need a second; 119 and 120 are the same edge one block later.
    for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 70000}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = char(random());
        std::string path = dir.Write("data", bytes);
        char hex[65];
        ASSERT_TRUE(Sha256OfFile(path.c_str(), hex));
        EXPECT_EQ(hex, Sha256Sum(path));
    }
    char hex[65];
    EXPECT_FALSE(Sha256OfFile(dir.File("none").c_str(), hex));
}

TEST(ProductionLog, AppendsWholeRecordsToARegularFileOnly)
{
    TempDir dir;
    std::string path = dir.Write("log", "earlier\n");
    {
        CProductionLog log;
        ASSERT_TRUE(log.Open(path.c_str())) << log.Why();
        EXPECT_TRUE(log.Append("{\"a\":1}\n", 8));
        EXPECT_TRUE(log.Append("{\"b\":2}\n", 8));
    }
    EXPECT_EQ(dir.Read("log"), "earlier\n{\"a\":1}\n{\"b\":2}\n");

    // The link leads to the very file that was accepted above, so a refusal can only be due to the
    // link itself.
    ASSERT_EQ(symlink(path.c_str(), dir.File("link").c_str()), 0);
    // Opening a fifo for writing normally waits for a reader, and there is none here: Open has to
    // come back with a refusal.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    for (const char* name : {"link", "fifo", "folder"}) {
        SCOPED_TRACE(name);
        CProductionLog log;
        EXPECT_FALSE(log.Open(dir.File(name).c_str()));
        EXPECT_STRNE(log.Why(), "");
    }
    // Also shows that nothing reached the log through the link.
    EXPECT_EQ(dir.Read("log"), "earlier\n{\"a\":1}\n{\"b\":2}\n");
}

std::string DroppedNotice(unsigned long long lines)
{
    return "dropped " + std::to_string(lines) + "\n";
}

// A reader that takes nothing: the queue never blocks its writer, keeps
// what fits its bound, drops whole lines beyond it and, once the reader
// has taken the rest, puts a notice that counts them before the next line.
TEST(OutputQueue, AStoppedReaderLosesCountedWholeLinesAndNeverBlocks)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    const size_t bound = 2000;
    std::string queued;
    unsigned long long dropped = 0;
    {
        COutputQueue out(ends[1], DroppedNotice, bound);
        for (int i = 0; i < 500; ++i) {
            std::string line = "line " + std::to_string(i) + std::string(40, '.') + "\n";
            out.Write(line.data(), line.size());
        }
        dropped = out.Dropped();
        EXPECT_GT(dropped, 0u);
        EXPECT_LT(dropped, 500u);
        EXPECT_FALSE(out.Idle());
        std::string last = "last\n";
        out.WriteKept(last.data(), last.size());
        // The reader comes back: everything that was kept arrives.
        std::thread reader([&] {
            char buffer[4096];
            ssize_t count;
            while ((count = read(ends[0], buffer, sizeof buffer)) > 0)
                queued.append(buffer, size_t(count));
        });
        EXPECT_EQ(out.Finish(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0u);
        close(ends[1]);
        reader.join();
    }
    close(ends[0]);
    std::istringstream lines(queued);
    std::string line;
    unsigned kept = 0, next = 0;
    unsigned long long noticed = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("dropped ", 0) == 0) {
            noticed += std::stoull(line.substr(8));
            continue;
        }
        if (line == "last")
            break;
        unsigned number = unsigned(std::stoul(line.substr(5)));
        EXPECT_GE(number, next) << "in order";
        EXPECT_EQ(line.size(), 5 + std::to_string(number).size() + 40) << "whole";
        next = number + 1;
        ++kept;
    }
    EXPECT_EQ(line, "last");
    EXPECT_EQ(noticed, dropped);
    EXPECT_EQ(kept + dropped, 500u);
}

// A reader that never reads holds the end no longer than its deadline:
// the write under way is cut short, and every line not written whole is
// counted, the one cut among them.
TEST(OutputQueue, AReaderThatNeverReadsLosesWhatIsLeftAtTheDeadline)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    COutputQueue out(ends[1], DroppedNotice);
    // More than the pipe holds: the writer is held in its write.
    const std::string line = std::string(99, '.') + "\n";
    for (int i = 0; i < 100; ++i)
        out.Write(line.data(), line.size());
    unsigned long long dropped = out.Finish(std::chrono::steady_clock::now());
    close(ends[1]);
    std::string written;
    char buffer[8192];
    ssize_t count;
    while ((count = read(ends[0], buffer, sizeof buffer)) > 0)
        written.append(buffer, size_t(count));
    close(ends[0]);
    unsigned long long whole = (unsigned long long)std::count(written.begin(), written.end(), '\n');
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(whole + dropped, 100u) << written.size();
    EXPECT_EQ(out.Dropped(), dropped);
}

}  // namespace
