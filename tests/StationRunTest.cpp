// torvi-station as a process against several boot loader emulators at once,
// each on its own pseudo-terminal, with faults of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorProcess.h"
#include "HexDecode.h"
#include "HexWriter.h"
#include "NetworkServers.h"
#include "Process.h"
#include "ProgramOutput.h"
#include "SideBySide.h"
#include "StationRun.h"
#include "TempDir.h"
#include "flasher/TorviVersion.h"

namespace {

const std::string STATION = TORVI_STATION_PATH;
// Short timings: the failures come quickly.
const std::vector<std::string> QUICK = {"--connect-timeout", "2", "--reply-timeout", "1",
                                        "--tries",           "2"};

std::vector<std::string> Command(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), STATION);
    return arguments;
}

std::vector<std::string> Quick(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), QUICK.begin(), QUICK.end());
    return Command(arguments);
}

// Reads the station's lines until one is an object that `wanted` takes;
// false when its output ended first.
bool AwaitLine(ChildProcess& station, const std::function<bool(const JsonObject&)>& wanted,
               JsonObject* found = nullptr)
{
    for (;;) {
        std::string line = station.ReadOutputLine();
        if (line.empty())
            return false;
        JsonObject object;
        if (object.Parse(line) && wanted(object)) {
            if (found)
                *found = object;
            return true;
        }
    }
}

std::function<bool(const JsonObject&)> Event(const std::string& event, const std::string& device)
{
    return [=](const JsonObject& object) {
        return object["event"] == event && object["device"] == device;
    };
}

// Reads the station's lines until each of `devices` has its result, in
// whichever order they come; false when its output ended first.
bool AwaitResults(ChildProcess& station, std::set<std::string> devices,
                  std::map<std::string, JsonObject>& results)
{
    while (!devices.empty()) {
        JsonObject result;
        if (!AwaitLine(
                station,
                [&](const JsonObject& o) {
                    return o["event"] == "result" && devices.count(o["device"]);
                },
                &result))
            return false;
        devices.erase(result["device"]);
        results[result["device"]] = result;
    }
    return true;
}

std::string Report(const TempDir& dir, const std::string& name)
{
    return dir.Read(name);
}

bool Reports(const std::string& report, const std::string& line)
{
    return report.find("\n" + line + "\n") != std::string::npos ||
           report.rfind(line + "\n", 0) == 0;
}

const std::regex ISO_UTC("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");

// One station, seven devices: two plain, one slow, one that rejects every
// frame, one that vanishes, one that never answers, and one that is not
// there. Each gets its own result; the flashed ones hold the HEX file's
// image, and the log holds the same records as standard output.
TEST(StationRun, ManyDevicesEachWithItsOwnFault)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    // Two pages: a device can vanish between them.
    const unsigned pages = 2, frames = pages + 1;
    std::string hex = dir.Write("two.hex", PagesHex(pages));
    struct Device {
        const char* name;
        std::vector<std::string> emulator;
        std::string outcome;
        std::string reason;  // a part of it
        unsigned tries;
        std::string code;
    } devices[] = {
        {"plain", {"--image", dir.File("plain.bin")}, "flashed", "", frames, "flashed"},
        {"chunks",
         {"--chunks", "16", "--image", dir.File("chunks.bin")},
         "flashed",
         "",
         frames,
         "flashed"},
        {"slow",
         {"--late", "300", "--image", dir.File("slow.bin")},
         "flashed",
         "",
         frames,
         "flashed"},
        {"rejects",
         {"--fault", "0:1:er", "--fault", "0:2:er"},
         "failed",
         "TORVI dead",
         2,
         "page-failed"},
        {"vanishes", {"--vanish-after", "1"}, "failed", "", 2, "line-gone"},
        {"silent",
         {"--never-answer"},
         "failed",
         "Connect to TORVI failed !; Timeout !",
         0,
         "no-connect"},
    };
    std::vector<std::unique_ptr<Emulator>> emulators;
    std::vector<std::string> arguments = {"--json", "--log", dir.File("production.log"), hex};
    for (const Device& device : devices) {
        emulators.emplace_back(new Emulator(device.emulator));
        ASSERT_FALSE(emulators.back()->Device().empty());
        arguments.push_back(emulators.back()->Device());
    }
    std::string missing = dir.File("ttyUSB9");
    arguments.push_back(missing);

    ProcessResult run = RunProcess(Quick(arguments), dir.Path());

    EXPECT_EQ(run.status, 1);
    std::vector<JsonObject> objects = JsonLines(run.out);
    for (const JsonObject& object : objects)
        EXPECT_FALSE(object.Has("invalid")) << run.out;
    std::vector<JsonObject> results = Events(objects, "result");
    EXPECT_EQ(results.size(), 7u);
    std::string digest = Sha256Sum(hex);
    ASSERT_EQ(digest.size(), 64u);
    std::string image = SrecCatDeviceImage(hex, frames);
    ASSERT_EQ(image.size(), 9216u);
    for (size_t i = 0; i < emulators.size(); ++i) {
        const Device& device = devices[i];
        SCOPED_TRACE(device.name);
        JsonObject result = ResultOf(objects, emulators[i]->Device());
        EXPECT_EQ(result["outcome"], device.outcome);
        EXPECT_NE(result["reason"].find(device.reason), std::string::npos) << result["reason"];
        EXPECT_EQ(result["reason"].empty(), device.outcome == "flashed") << result["reason"];
        EXPECT_EQ(result.Number("tries"), device.tries);
        EXPECT_EQ(result["code"], device.code);
        // Each text of the reason once, and none that says the first again.
        std::string reason = result["reason"];
        EXPECT_EQ(reason.find("TORVI dead", reason.find("TORVI dead") + 1), std::string::npos)
            << reason;
        EXPECT_EQ(result["hex"], hex);
        EXPECT_EQ(result["hex_sha256"], digest);
        EXPECT_TRUE(std::regex_match(result["started"], ISO_UTC)) << result["started"];
        if (device.outcome == "flashed") {
            EXPECT_EQ(result.Number("pages"), frames);
            EXPECT_TRUE(emulators[i]->EndsAfterTheTransfer());
            EXPECT_TRUE(dir.Read(std::string(device.name) + ".bin") == image);
        }
    }
    JsonObject rejects = ResultOf(objects, emulators[3]->Device());
    EXPECT_EQ(rejects.Number("v"), 2);
    EXPECT_EQ(rejects.Number("pages"), 0);
    EXPECT_GE(ResultOf(objects, emulators[2]->Device()).Number("seconds"), frames * 0.3);
    JsonObject absent = ResultOf(objects, missing);
    EXPECT_EQ(absent["outcome"], "failed");
    EXPECT_EQ(absent["code"], "no-device");
    // Every status event carries its phase as a code beside the text.
    const std::vector<std::string> phases = {"open", "image", "connect", "flash", "done"};
    for (const JsonObject& status : Events(objects, "status")) {
        EXPECT_NE(std::find(phases.begin(), phases.end(), status["phase"]), phases.end())
            << status["status"];
        if (status["status"] == "Building  RAM !") {
            EXPECT_EQ(status["phase"], "image");
        }
    }
    EXPECT_NE(absent["reason"].find("does not exist"), std::string::npos);

    // The log holds each result record of standard output, as written there.
    std::string log = dir.Read("production.log");
    std::vector<JsonObject> logged = JsonLines(log);
    EXPECT_EQ(logged.size(), 7u);
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("\"event\":\"result\"") != std::string::npos) {
            EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
        }
}

// The image is pinned at the start: a HEX file replaced on disk while the
// first device is flashed changes nothing for the devices after it. Every
// record names the file's digest as it was read and the image's own.
TEST(StationRun, TheImageIsPinnedWhileTheFileIsReplaced)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    // One page: the file is replaced while the first device takes it.
    const unsigned frames = 2;
    std::string hex = dir.Write("fw.hex", PagesHex(1));
    std::string pinned = dir.Write("pinned.hex", PagesHex(1));
    std::string image = SrecCatDeviceImage(pinned, frames);
    ASSERT_EQ(image.size(), 9216u);
    std::string fileDigest = Sha256Sum(pinned);
    std::string imageDigest = Sha256Sum(dir.Write("sent.bin", image.substr(0, frames * 64)));
    Emulator first({"--late", "100", "--image", dir.File("first.bin")}),
        second({"--image", dir.File("second.bin")}), third({"--image", dir.File("third.bin")});
    ChildProcess station;
    ASSERT_TRUE(station.Start(
        Quick({"--json", "--jobs", "1", hex, first.Device(), second.Device(), third.Device()}),
        dir.Path()));
    std::vector<JsonObject> objects;
    ASSERT_TRUE(AwaitLine(station, [&](const JsonObject& object) {
        objects.push_back(object);
        return object["event"] == "try" && object["device"] == first.Device();
    }));
    // Another firmware under the same name, replaced whole as an editor does.
    std::vector<unsigned char> other = Firmware(5 * 64);
    dir.Write("other.hex", IntelHex(other));
    ASSERT_EQ(rename(dir.File("other.hex").c_str(), hex.c_str()), 0);
    ProcessResult run = station.Wait();

    EXPECT_EQ(run.status, 0) << run.out;
    for (const JsonObject& object : JsonLines(run.out))
        objects.push_back(object);
    for (Emulator* device : {&first, &second, &third}) {
        JsonObject result = ResultOf(objects, device->Device());
        EXPECT_EQ(result["outcome"], "flashed");
        EXPECT_EQ(result.Number("pages"), frames);
        EXPECT_EQ(result["hex"], hex);
        EXPECT_EQ(result["hex_sha256"], fileDigest);
        EXPECT_EQ(result["image_sha256"], imageDigest);
        EXPECT_TRUE(device->EndsAfterTheTransfer());
    }
    for (const char* file : {"first.bin", "second.bin", "third.bin"})
        EXPECT_TRUE(dir.Read(file) == image) << file;

    // One job: the two devices behind the first wait for its slot, and a
    // line controller is told so; the summary closes the stream.
    std::vector<JsonObject> queued = Events(objects, "queued");
    ASSERT_EQ(queued.size(), 2u) << run.out;
    EXPECT_EQ(queued[0]["device"], second.Device());
    EXPECT_EQ(queued[1]["device"], third.Device());
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const JsonObject& result : Events(objects, "result"))
        EXPECT_EQ(result["host"], host);
    ASSERT_FALSE(objects.empty());
    JsonObject summary = objects.back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["host"], host);
    EXPECT_EQ(summary.Number("devices"), 3);
    EXPECT_EQ(summary.Number("flashed"), 3);
    EXPECT_EQ(summary.Number("failed"), 0);
    EXPECT_EQ(summary.Number("dropped_lines"), 0);
}

// Fills the pipe of `station`'s standard output to the brim, as a reader
// that has stopped leaves it (Ctrl-S, a paused consumer).
bool FillOutputPipe(const ChildProcess& station)
{
    std::string path = "/proc/" + std::to_string(station.Pid()) + "/fd/1";
    int pipe = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (pipe < 0)
        return false;
    fcntl(pipe, F_SETPIPE_SZ, 4096);
    const std::string lines(512, '\n');
    while (write(pipe, lines.data(), lines.size()) > 0) {}
    while (write(pipe, "\n", 1) > 0) {}
    bool full = errno == EAGAIN;
    close(pipe);
    return full;
}

// The records of the log, read as it is now.
size_t RecordsNow(const TempDir& dir, const std::string& name)
{
    return Events(JsonLines(dir.Read(name)), "result").size();
}

// A reader of standard output that stops for up to 10 s holds nothing up:
// every device is flashed meanwhile, its record is on disk within a second of its
// run's end and its seconds are its run's; once the reader goes on, it gets
// every line that was not dropped, a counted notice for those that were,
// and the summary.
TEST(StationRun, AReaderThatStopsForTenSecondsHoldsNothingUp)
{
    TempDir dir;
    // One page: the reader's stop is the point, not the pages.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::vector<std::unique_ptr<Emulator>> emulators;
    std::vector<std::string> arguments = {"--json", "--log", dir.File("production.log"), hex};
    for (int i = 0; i < 4; ++i) {
        emulators.emplace_back(new Emulator({}));
        arguments.push_back(emulators.back()->Device());
    }
    ChildProcess station;
    ASSERT_TRUE(station.Start(Quick(arguments), dir.Path()));
    // Its first line: the station runs, with its own standard output.
    ASSERT_FALSE(station.ReadOutputLine().empty());
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(FillOutputPipe(station));

    for (size_t i = 0; i < emulators.size(); ++i) {
        ASSERT_TRUE(emulators[i]->EndsAfterTheTransfer(9)) << i;
        auto ended = std::chrono::steady_clock::now();
        // One record per device whose run has ended, on disk within 1 s.
        while (RecordsNow(dir, "production.log") < i + 1 &&
               std::chrono::steady_clock::now() - ended < std::chrono::seconds(1))
            usleep(20000);
        EXPECT_GE(RecordsNow(dir, "production.log"), i + 1) << "device " << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    // The reader's pause itself, not a wait for an event: up to 10 s, and
    // within the grace that the station's end gives a reader (past it, the
    // rest is dropped: AReaderThatNeverReadsHoldsTheEndOnlyForTheGrace).
    std::this_thread::sleep_until(
        std::min(stopped + std::chrono::seconds(10),
                 std::chrono::steady_clock::now() + std::chrono::seconds(2)));
    ProcessResult run = station.Wait();

    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<JsonObject> objects;
    for (const JsonObject& object : JsonLines(run.out))
        if (!object.Has("invalid"))
            objects.push_back(object);
    std::vector<JsonObject> summary = Events(objects, "summary");
    ASSERT_EQ(summary.size(), 1u) << run.out.substr(run.out.size() - 2000);
    EXPECT_EQ(summary[0].Number("devices"), 4);
    EXPECT_EQ(summary[0].Number("flashed"), 4);
    unsigned long long noticed = 0;
    for (const JsonObject& notice : Events(objects, "dropped"))
        noticed += notice.Number("lines");
    EXPECT_EQ(noticed, (unsigned long long)summary[0].Number("dropped_lines"));
    for (const JsonObject& record : JsonLines(dir.Read("production.log"))) {
        EXPECT_EQ(record["outcome"], "flashed");
        EXPECT_LT(record.Number("seconds"), 8) << "the seconds are the run's";
    }
}

// A reader that never reads holds the station no longer than the grace
// after its end, or after SIGTERM or SIGINT: what is still queued then is
// dropped and counted on standard error, and the flashes went on meanwhile.
TEST(StationRun, AReaderThatNeverReadsHoldsTheEndOnlyForTheGrace)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    ASSERT_EQ(mkdir(dir.File("line").c_str(), 0755), 0);
    struct Case {
        const char* name;
        bool watch;
        int signal;
    } const cases[] = {
        {"the end", false, 0},
        {"SIGTERM", true, SIGTERM},
        {"SIGINT", true, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Slow replies: the run goes on well after the pipe is full.
        Emulator device({"--late", "300"});
        std::string linked = dir.File(std::string("line/") + c.name);
        ASSERT_EQ(symlink(device.Device().c_str(), linked.c_str()), 0);
        std::vector<std::string> arguments = {"--json", hex, device.Device()};
        if (c.watch)
            arguments = {"--json", "--watch", dir.File("line"), hex};
        ChildProcess station;
        ASSERT_TRUE(station.Start(Quick(arguments), dir.Path()));
        ASSERT_FALSE(station.ReadOutputLine().empty());
        ASSERT_TRUE(FillOutputPipe(station));
        auto stopped = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.signal == 0 || station.SignalTaken(c.signal));
        ProcessResult run = station.WaitUnread();
        // Not a measure of speed: a station held for good would never end.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(60));
        EXPECT_NE(run.status, -1) << "it ended by itself";
        EXPECT_TRUE(c.signal != 0 || run.status == 0) << run.err;
        EXPECT_NE(run.err.find(" lines of output dropped at the end: standard output was not "
                               "read within 5 s\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("summary"), std::string::npos) << "dropped";
        ASSERT_EQ(unlink(linked.c_str()), 0);
    }
}

// A second run appends to the log: the records of the first stay as they
// were, every line is one whole record.
TEST(StationRun, ProductionLogAcrossTwoRuns)
{
    TempDir dir;
    // One page, and a board that refuses it: the records are the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::string log = dir.File("production.log");
    std::string first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Emulator a({}), b({"--fault", "0:1:er", "--fault", "0:2:er"});
        ProcessResult run =
            RunProcess(Quick({"--quiet", "--log", log, hex, a.Device(), b.Device()}), dir.Path());
        EXPECT_EQ(run.status, 1);
        std::string now = dir.Read("production.log");
        if (round == 0)
            first = now;
        else
            EXPECT_EQ(now.substr(0, first.size()), first);
        std::vector<JsonObject> records = JsonLines(now);
        ASSERT_EQ(records.size(), 2u * (round + 1));
        for (const JsonObject& record : records)
            EXPECT_EQ(record["event"], "result");
        // This round's records: its pseudo-terminals may have the names of
        // the last round's.
        std::vector<JsonObject> added(records.begin() + 2 * round, records.end());
        EXPECT_EQ(ResultOf(added, a.Device())["outcome"], "flashed");
        EXPECT_EQ(ResultOf(added, b.Device())["outcome"], "failed");
    }
    struct stat status;
    ASSERT_EQ(stat(log.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// Bad input ends the run before any device is touched: the emulator never
// hears a connect request.
TEST(StationRun, BadInputIsRefusedBeforeAnyDeviceIsTouched)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    std::string bad = dir.Write("bad.hex", "not a hex file\r\n");
    Emulator device({"--report", dir.File("report.txt")});
    std::string dev = device.Device();
    ASSERT_EQ(symlink(dev.c_str(), dir.File("ttyLink").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("elsewhere.log").c_str(), dir.File("logLink").c_str()), 0);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string err;  // a part of standard error
    } cases[] = {
        {"unknown option", {"--bogus", hex, dev}, 2, "unrecognized option '--bogus'"},
        {"no HEX file", {}, 2, "no HEX file"},
        {"no device", {hex}, 2, "no device"},
        {"tries out of range", {"--tries", "0", hex, dev}, 2, "--tries takes a whole number"},
        {"jobs not a number", {"--jobs", "x", hex, dev}, 2, "--jobs takes a whole number"},
        {"devices and a watch", {"--watch", dir.Path(), hex, dev}, 2, "name no device"},
        {"missing HEX file", {dir.File("none.hex"), dev}, 2, "none.hex is refused"},
        {"refused HEX file", {bad, dev}, 2, "bad.hex is refused: Wrong file format !"},
        {"named twice", {hex, dev, dev}, 2, "is named twice"},
        {"one device under two names", {hex, dev, dir.File("ttyLink")}, 2, "are the same device"},
        {"log in a missing folder", {"--log", dir.File("no/log"), hex, dev}, 2, "cannot be opened"},
        {"watched folder that is a file", {"--watch", hex, hex}, 2, "cannot be watched"},
        {"watched folder under a file", {"--watch", hex + "/by-id", hex}, 2, "cannot be watched"},
        {"one server port under two names",
         {hex, "rfc2217://127.0.0.1:9", "socket://LOCALHOST:9", "socket://127.0.0.1:09"},
         2,
         "rfc2217://127.0.0.1:9 and socket://127.0.0.1:09 are the same device"},
        {"no device left after --match", {"--match", "zzz", hex, dev}, 2, "matches --match zzz"},
        {"empty --match", {"--match", "", hex, dev}, 2, "--match takes a glob, not an empty"},
        {"empty --log", {"--log", "", hex, dev}, 2, "--log takes a file name, not an empty"},
        {"log that is the HEX file", {"--log", hex, hex, dev}, 2, "three.hex is the HEX file"},
        {"log that is a device", {"--log", dir.File("ttyLink"), hex, dev}, 2, "is the device"},
        {"log that is a link", {"--log", dir.File("logLink"), hex, dev}, 2, "symbolic link"},
        {"empty --boot-expect", {"--boot-expect", "", hex, dev}, 2, "--boot-expect takes a text"},
        {"boot text too long",
         {"--boot-expect", std::string(129, 'x'), hex, dev},
         2,
         "at most 128 bytes"},
        {"boot wait of 0",
         {"--boot-expect", "Hi", "--boot-wait", "0", hex, dev},
         2,
         "from 1 to 600"},
        {"boot wait too long",
         {"--boot-expect", "Hi", "--boot-wait", "601", hex, dev},
         2,
         "--boot-wait takes a whole number from 1 to 600"},
        {"boot baud of no terminal speed",
         {"--boot-expect", "Hi", "--boot-baud", "2401", hex, dev},
         2,
         "--boot-baud takes one of 300, 600"},
        {"boot wait without a text", {"--boot-wait", "5", hex, dev}, 2, "need --boot-expect"},
        {"boot baud without a text", {"--boot-baud", "9600", hex, dev}, 2, "need --boot-expect"},
        {"boot baud on a raw socket",
         {"--boot-expect", "Hi", "--boot-baud", "9600", hex, "socket://127.0.0.1:9"},
         2,
         "cannot be set on socket://127.0.0.1:9"},
        {"log that is the store, neither there yet",
         {"--log", dir.File("line.db"), "--store", dir.Path() + "/./line.db", hex, dev},
         2,
         "the production log " + dir.File("line.db") + " is the store too"},
        {"log that is the store", {"--log", hex, "--store", hex, hex, dev}, 2, "is the store too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult run = RunProcess(Command(c.arguments), dir.Path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    ProcessResult help = RunProcess(Command({"--help", "--bogus-later"}), dir.Path());
    ProcessResult version = RunProcess(Command({"--version"}), dir.Path());
    EXPECT_EQ(help.status, 2) << "an unknown option is an error even beside --help";
    help = RunProcess(Command({"--help"}), dir.Path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: torvi-station [OPTIONS] HEXFILE DEVICE...\n", 0), 0u);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "torvi-station (TORVI Flash) " TORVI_VERSION "\n");

    device.EndsAfterTheTransfer(0);
    EXPECT_TRUE(Reports(Report(dir, "report.txt"), "connect_requests=0"))
        << Report(dir, "report.txt");
    EXPECT_EQ(Sha256Sum(hex), Sha256Sum(dir.Write("same.hex", ThreePageHex())));
    EXPECT_FALSE(dir.Exists("elsewhere.log"));
}

// The station pins S-records and ELF files as it pins Intel HEX: each
// device holds what srec_cat decodes of the Intel HEX they were made from,
// and the record names the file and the digest of its bytes.
TEST(StationRun, SRecordsAndElfFilesAreFlashedAsTheirIntelHex)
{
    if (!HaveSrecCat() || access("/usr/bin/avr-objcopy", X_OK) != 0)
        GTEST_SKIP() << "srec_cat or avr-objcopy is not installed";
    TempDir dir;
    // One page: the file's format is the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    ProcessResult made = RunProcess({"/bin/sh", "-c",
                                     "srec_cat one.hex -intel -o one.srec -motorola && "
                                     "avr-objcopy -I ihex -O elf32-avr one.hex one.elf"},
                                    dir.Path());
    ASSERT_EQ(made.status, 0) << made.err;
    std::string image = SrecCatDeviceImage(hex, 2);
    ASSERT_EQ(image.size(), 9216u);
    const char* const files[] = {"one.srec", "one.elf"};
    EachSideBySide(files, [&](const char* name) {
        SCOPED_TRACE(name);
        std::string file = dir.File(name);
        const std::string received = std::string(name) + ".bin";
        Emulator device({"--image", dir.File(received)});
        ASSERT_FALSE(device.Device().empty());
        ProcessResult run = RunProcess(Quick({"--json", file, device.Device()}), dir.Path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        JsonObject result = ResultOf(JsonLines(run.out), device.Device());
        EXPECT_EQ(result["outcome"], "flashed") << result["reason"];
        EXPECT_EQ(result["hex"], file);
        EXPECT_EQ(result["hex_sha256"], Sha256Sum(file));
        EXPECT_TRUE(device.EndsAfterTheTransfer());
        EXPECT_TRUE(dir.Read(received) == image);
    });
}

// Ports behind a serial server, named as the console takes them, on the
// command line and as links in a watched folder: through ser2net, with
// RFC 2217 and raw TCP, each board gets the whole image.
TEST(StationRun, DevicesBehindASerialServer)
{
    if (Ser2netPath().empty() || !HaveSrecCat())
        GTEST_SKIP() << "ser2net or srec_cat is not installed";
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    std::string image = SrecCatDeviceImage(hex, 4);
    Emulator telnet({"--image", dir.File("telnet.bin")}), raw({"--image", dir.File("raw.bin")}),
        linked({"--image", dir.File("linked.bin")});
    Ser2net telnetServer("telnet(rfc2217),tcp", telnet.Device(), "9600n81"),
        rawServer("tcp", raw.Device(), "9600n81"),
        linkedServer("telnet(rfc2217),tcp", linked.Device(), "9600n81");
    ASSERT_TRUE(telnetServer.Listening() && rawServer.Listening() && linkedServer.Listening());
    std::string telnetName = "rfc2217://127.0.0.1:" + std::to_string(telnetServer.Port());
    std::string rawName = "socket://127.0.0.1:" + std::to_string(rawServer.Port());
    std::string linkedName = "rfc2217://127.0.0.1:" + std::to_string(linkedServer.Port());

    // The watching station and the one of the command line run at once,
    // each with boards of its own.
    ASSERT_EQ(mkdir(dir.File("line").c_str(), 0755), 0);
    ASSERT_EQ(symlink(linkedName.c_str(), dir.File("line/board1").c_str()), 0);
    ChildProcess station;
    ASSERT_TRUE(station.Start(Quick({"--json", "--watch", dir.File("line"), hex}), dir.Path()));

    ProcessResult run = RunProcess(Quick({"--json", hex, telnetName, rawName}), dir.Path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<JsonObject> objects = JsonLines(run.out);
    EXPECT_EQ(ResultOf(objects, telnetName)["outcome"], "flashed") << run.out;
    EXPECT_EQ(ResultOf(objects, rawName)["outcome"], "flashed") << run.out;

    JsonObject result;
    EXPECT_TRUE(AwaitLine(station, Event("result", linkedName), &result));
    EXPECT_EQ(result["outcome"], "flashed") << result["reason"];
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait().status, 0);

    for (Emulator* device : {&telnet, &raw, &linked})
        EXPECT_TRUE(device->EndsAfterTheTransfer());
    for (const char* file : {"telnet.bin", "raw.bin", "linked.bin"})
        EXPECT_TRUE(dir.Read(file) == image) << file;
}

// Watch mode: each entry that appears in the folder and matches is flashed,
// once per appearance, until SIGINT; an entry that is no terminal is
// refused with the port's reason and nothing is written to it.
TEST(StationRun, WatchFlashesEachDeviceThatAppears)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    // One page: the watch is the point, not the pages.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    ASSERT_EQ(mkdir(dir.File("by-id").c_str(), 0755), 0);
    auto entry = [&](const std::string& name) { return dir.File("by-id/" + name); };
    dir.Write("by-id/notes.txt", "not a device");
    Emulator first({"--image", dir.File("first.bin")});
    ASSERT_EQ(symlink(first.Device().c_str(), entry("ttyFirst").c_str()), 0);

    ChildProcess station;
    ASSERT_TRUE(station.Start(
        Quick({"--json", "--match", "tty*", "--watch", dir.File("by-id"), hex}), dir.Path()));
    // An entry there at the start is taken as it appeared.
    ASSERT_TRUE(AwaitLine(station, Event("started", entry("ttyFirst"))));

    // Two entries that appear while it runs.
    Emulator second({"--image", dir.File("second.bin")});
    ASSERT_EQ(symlink(second.Device().c_str(), entry("ttySecond").c_str()), 0);
    dir.Write("by-id/ttyFile", "keep");
    std::map<std::string, JsonObject> results;
    ASSERT_TRUE(
        AwaitResults(station, {entry("ttyFirst"), entry("ttySecond"), entry("ttyFile")}, results));
    EXPECT_EQ(results[entry("ttySecond")]["outcome"], "flashed");
    JsonObject file = results[entry("ttyFile")];
    EXPECT_EQ(file["outcome"], "failed");
    EXPECT_NE(file["reason"].find("Can't write port settings"), std::string::npos)
        << file["reason"];
    EXPECT_EQ(dir.Read("by-id/ttyFile"), "keep");

    // The same name again, now for another board: a new appearance.
    Emulator again({"--image", dir.File("again.bin")});
    ASSERT_EQ(unlink(entry("ttyFirst").c_str()), 0);
    ASSERT_EQ(symlink(again.Device().c_str(), entry("ttyFirst").c_str()), 0);
    JsonObject result;
    EXPECT_TRUE(AwaitLine(station, Event("result", entry("ttyFirst")), &result));
    EXPECT_EQ(result["outcome"], "flashed");

    station.Signal(SIGINT);
    ProcessResult run = station.Wait();
    EXPECT_EQ(run.status, 1) << "one entry failed";
    EXPECT_EQ(run.out.find("notes.txt"), std::string::npos) << "no match, not taken";
    std::string image = SrecCatDeviceImage(hex, 2);
    for (Emulator* device : {&first, &second, &again})
        EXPECT_TRUE(device->EndsAfterTheTransfer());
    for (const char* file : {"first.bin", "second.bin", "again.bin"})
        EXPECT_TRUE(dir.Read(file) == image) << file;
}

// On a terminal, a station that watches a folder says what it does while
// no device runs, once: with the folder escaped as the table escapes device
// names, and again with the new count when a device has ended.
TEST(StationRun, OnATerminalTheWatchSaysOnceWhatItWaitsFor)
{
    TempDir dir;
    // One page: the watch's line is the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::string folder = dir.File("by\x1b[2Jid");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ChildProcess station;
    ASSERT_TRUE(station.StartOnTerminal(Quick({"--watch", folder, hex}), dir.Path()));

    std::string waiting = station.ReadOutputLine();
    EXPECT_EQ(waiting.rfind("watching ", 0), 0u) << waiting;
    size_t end = waiting.find("by\\x1b[2Jid, 0 flashed\x1b[K");
    ASSERT_NE(end, std::string::npos) << waiting;
    EXPECT_EQ(waiting.substr(0, end).find('\x1b'), std::string::npos) << "the name is escaped";

    Emulator device({"--image", dir.File("a.bin")});
    ASSERT_EQ(symlink(device.Device().c_str(), (folder + "/ttyA").c_str()), 0);
    std::string seen;
    for (std::string line;
         (line = station.ReadOutputLine()).find(", 1 flashed") == std::string::npos;) {
        ASSERT_FALSE(line.empty()) << "the output ended: " << seen;
        seen += line + "\n";
    }
    EXPECT_NE(seen.find("ttyA"), std::string::npos) << "the device's row and its line: " << seen;

    station.Signal(SIGINT);
    ProcessResult run = station.Wait();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(device.EndsAfterTheTransfer());
    std::string all = waiting + "\n" + seen + run.out;
    EXPECT_EQ(Occurrences(all, ", 0 flashed"), 1u) << all;
    EXPECT_EQ(Occurrences(all, ", 1 flashed"), 0u) << "read above, not again";
}

// The watched folder may come and go, as udev makes /dev/serial/by-id with
// the first adapter and removes it with the last: a folder missing at the
// start is waited for, with one line on standard error, and one that is
// removed and made again is watched again.
TEST(StationRun, TheWatchedFolderMayBeMissingAndMayComeAndGo)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    // One page: the folder and the pinned image are the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::string folder = dir.File("serial/by-id");
    ChildProcess station;
    ASSERT_TRUE(station.Start(Quick({"--json", "--watch", folder, hex}), dir.Path()));
    // Nothing is there to take yet; the station waits for the folder.
    EXPECT_FALSE(station.WaitForExit(0.3));

    Emulator first({"--image", dir.File("first.bin")});
    ASSERT_EQ(mkdir(dir.File("serial").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(symlink(first.Device().c_str(), (folder + "/board1").c_str()), 0);
    JsonObject result;
    EXPECT_TRUE(AwaitLine(station, Event("result", folder + "/board1"), &result));
    EXPECT_EQ(result["outcome"], "flashed");

    // Another firmware under the HEX file's name: the station goes on with
    // the image it pinned, and says so as the next device starts.
    dir.Write("other.hex", PagesHex(5));
    ASSERT_EQ(rename(dir.File("other.hex").c_str(), hex.c_str()), 0);
    // The last adapter unplugged: the folder goes, and comes back.
    ASSERT_EQ(unlink((folder + "/board1").c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(rmdir(dir.File("serial").c_str()), 0);
    Emulator second({"--image", dir.File("second.bin")});
    ASSERT_EQ(mkdir(dir.File("serial").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(symlink(second.Device().c_str(), (folder + "/board1").c_str()), 0);
    ASSERT_TRUE(AwaitLine(station, Event("started", folder + "/board1")));
    // The folder made again is watched, whatever inode number it was given:
    // an entry that appears in it once the station has taken the first.
    Emulator third({"--image", dir.File("third.bin")});
    ASSERT_EQ(symlink(third.Device().c_str(), (folder + "/board2").c_str()), 0);
    std::map<std::string, JsonObject> results;
    ASSERT_TRUE(AwaitResults(station, {folder + "/board1", folder + "/board2"}, results));
    EXPECT_EQ(results[folder + "/board1"]["outcome"], "flashed");
    result = results[folder + "/board2"];
    EXPECT_EQ(result["outcome"], "flashed");

    station.Signal(SIGINT);
    ProcessResult run = station.Wait();
    EXPECT_EQ(run.status, 0);
    const std::string waiting =
        "torvi-station: the folder " + folder + " does not exist yet: waiting for it\n";
    const std::string changed = "torvi-station: the HEX file " + hex +
                                " on disk no longer matches the image being "
                                "flashed (it now reads otherwise, SHA-256 " +
                                result["hex_sha256"] + " at the start)";
    EXPECT_EQ(run.err.rfind(waiting, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(waiting, 1), std::string::npos) << "once";
    EXPECT_NE(run.err.find(changed), std::string::npos) << run.err;
    // Every other line says what the name led to meanwhile: a folder there
    // at first, and then, as the events came, gone and there again or
    // another folder at once.
    std::istringstream lines(run.err);
    std::vector<std::string> told;
    for (std::string line; std::getline(lines, line);)
        if (line + "\n" != waiting && line.rfind(changed, 0) != 0)
            told.push_back(line);
    const std::string named = "torvi-station: the folder " + folder + " ";
    ASSERT_GE(told.size(), 2u) << run.err;
    EXPECT_EQ(told[0], named + "is there now: watching it");
    for (const std::string& line : told)
        EXPECT_TRUE(line == named + "is there now: watching it" ||
                    line == named + "names another folder now: watching that one" ||
                    line == named + "is gone, or no folder now: waiting for a folder of that name")
            << line;
    std::string image = SrecCatDeviceImage(dir.Write("pinned.hex", PagesHex(1)), 2);
    for (Emulator* device : {&first, &second, &third})
        EXPECT_TRUE(device->EndsAfterTheTransfer());
    for (const char* file : {"first.bin", "second.bin", "third.bin"})
        EXPECT_TRUE(dir.Read(file) == image) << file;
}

// The watched folder is a name: whatever comes to have that name later (a
// folder made after the first was renamed away and a file stood there, a
// folder behind a link pointed elsewhere, a folder under a parent renamed
// and made again) is watched, and a device linked into it is flashed.
TEST(StationRun, TheWatchedFolderIsAName)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    struct Case {
        const char* name;
        // Makes the name watched; `folder` is the folder that it leads to.
        std::function<bool(const TempDir& dir, std::string& watched, std::string& folder)> make;
        // Makes the name lead to another folder, `folder`.
        std::function<bool(const TempDir& dir, std::string& folder)> change;
    } const cases[] = {
        {"renamed away, a file in its name, a folder again",
         [](const TempDir& dir, std::string& watched, std::string& folder) {
             watched = folder = dir.File("line");
             return mkdir(folder.c_str(), 0755) == 0;
         },
         [](const TempDir& dir, std::string& folder) {
             folder = dir.File("line");
             dir.Write("in-its-name", "a file");
             return rename(folder.c_str(), dir.File("line-old").c_str()) == 0 &&
                    rename(dir.File("in-its-name").c_str(), folder.c_str()) == 0 &&
                    unlink(folder.c_str()) == 0 && mkdir(folder.c_str(), 0755) == 0;
         }},
        {"a link pointed elsewhere",
         [](const TempDir& dir, std::string& watched, std::string& folder) {
             watched = dir.File("line");
             folder = dir.File("first");
             return mkdir(folder.c_str(), 0755) == 0 &&
                    symlink(folder.c_str(), watched.c_str()) == 0;
         },
         [](const TempDir& dir, std::string& folder) {
             // As ln -sfn does it: a new link renamed over the old one.
             folder = dir.File("second");
             return mkdir(folder.c_str(), 0755) == 0 &&
                    symlink(folder.c_str(), dir.File("line.new").c_str()) == 0 &&
                    rename(dir.File("line.new").c_str(), dir.File("line").c_str()) == 0;
         }},
        {"its parent renamed and made again",
         [](const TempDir& dir, std::string& watched, std::string& folder) {
             watched = folder = dir.File("serial/by-id");
             return mkdir(dir.File("serial").c_str(), 0755) == 0 &&
                    mkdir(folder.c_str(), 0755) == 0;
         },
         [](const TempDir& dir, std::string& folder) {
             folder = dir.File("serial/by-id");
             return rename(dir.File("serial").c_str(), dir.File("serial-old").c_str()) == 0 &&
                    mkdir(dir.File("serial").c_str(), 0755) == 0 &&
                    mkdir(folder.c_str(), 0755) == 0;
         }},
    };
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // One page: the name is the point.
        std::string hex = dir.Write("one.hex", PagesHex(1));
        std::string watched, folder;
        ASSERT_TRUE(c.make(dir, watched, folder));
        Emulator first({"--image", dir.File("first.bin")});
        ASSERT_EQ(symlink(first.Device().c_str(), (folder + "/board1").c_str()), 0);
        ChildProcess station;
        ASSERT_TRUE(station.Start(Quick({"--json", "--watch", watched, hex}), dir.Path()));
        JsonObject result;
        EXPECT_TRUE(AwaitLine(station, Event("result", watched + "/board1"), &result));
        EXPECT_EQ(result["outcome"], "flashed");

        ASSERT_TRUE(c.change(dir, folder));
        Emulator second({"--image", dir.File("second.bin")});
        ASSERT_EQ(symlink(second.Device().c_str(), (folder + "/board2").c_str()), 0);
        EXPECT_TRUE(AwaitLine(station, Event("result", watched + "/board2"), &result));
        EXPECT_EQ(result["outcome"], "flashed");

        station.Signal(SIGINT);
        ProcessResult run = station.Wait();
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string named = "torvi-station: the folder " + watched + " ";
        EXPECT_TRUE(run.err.find(named + "names another folder now") != std::string::npos ||
                    run.err.find(named + "is there now") != std::string::npos)
            << run.err;
        EXPECT_TRUE(second.EndsAfterTheTransfer());
        std::string image = SrecCatDeviceImage(hex, 2);
        EXPECT_TRUE(dir.Read("second.bin") == image);
    });
}

// A second SIGINT or a SIGTERM cancels the running flashes: no end frame
// goes out, and the result says "cancelled". A device still waiting for
// its turn is never started.
TEST(StationRun, SignalsCancelTheRunningFlashes)
{
    struct Case {
        const char* name;
        std::vector<int> signals;
    } cases[] = {
        {"SIGTERM", {SIGTERM}},
        {"two SIGINTs", {SIGINT, SIGINT}},
    };
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string hex = dir.Write("many.hex", PagesHex(20));
        Emulator device({"--late", "300", "--report", dir.File("report.txt")});
        Emulator waiting({"--report", dir.File("waiting.txt")});
        ChildProcess station;
        ASSERT_TRUE(station.Start(
            Quick({"--json", "--jobs", "1", hex, device.Device(), waiting.Device()}), dir.Path()));
        ASSERT_TRUE(AwaitLine(station, Event("try", device.Device())));
        for (int signal : c.signals)
            ASSERT_TRUE(station.SignalTaken(signal));
        JsonObject result;
        EXPECT_TRUE(AwaitLine(station, Event("result", device.Device()), &result));
        ProcessResult run = station.Wait();

        EXPECT_EQ(result["outcome"], "cancelled");
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(device.EndsAfterTheTransfer(0.5));
        EXPECT_TRUE(Reports(dir.Read("report.txt"), "end_frames=0")) << dir.Read("report.txt");
        JsonObject unstarted = ResultOf(JsonLines(run.out), waiting.Device());
        EXPECT_EQ(unstarted["outcome"], "cancelled");
        EXPECT_EQ(unstarted["reason"], "not started: the station was stopped");
        waiting.EndsAfterTheTransfer(0);
        EXPECT_TRUE(Reports(dir.Read("waiting.txt"), "connect_requests=0"));
    });
}

// A first SIGINT takes no new device: the running flash ends as it would,
// the waiting device is cancelled unstarted.
TEST(StationRun, FirstInterruptLetsTheRunningFlashFinish)
{
    TempDir dir;
    // One page: the frame after it and the end frame go out after the
    // interrupt.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    Emulator running({"--late", "200"}), waiting({"--report", dir.File("waiting.txt")});
    ChildProcess station;
    ASSERT_TRUE(station.Start(
        Quick({"--json", "--jobs", "1", hex, running.Device(), waiting.Device()}), dir.Path()));
    ASSERT_TRUE(AwaitLine(station, Event("try", running.Device())));
    station.Signal(SIGINT);
    ProcessResult run = station.Wait();

    std::vector<JsonObject> objects = JsonLines(run.out);
    EXPECT_EQ(ResultOf(objects, running.Device())["outcome"], "flashed");
    JsonObject unstarted = ResultOf(objects, waiting.Device());
    EXPECT_EQ(unstarted["outcome"], "cancelled");
    EXPECT_EQ(unstarted["reason"], "not started: the station was stopped");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(running.EndsAfterTheTransfer());
    waiting.EndsAfterTheTransfer(0);
    EXPECT_TRUE(Reports(dir.Read("waiting.txt"), "connect_requests=0"));
}

// A worker that is killed, or that hangs, is its own device's failure; the
// station kills a worker that outlives the bound of its run and says so.
TEST(StationRun, AWorkerThatDiesOrHangsFailsOnlyItsDevice)
{
    TempDir dir;
    // One page: the plain device's run ends long before the bound.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    // The device to stop answers no connect request within the minute of the
    // connect phase: its worker is still there when its "started" event has
    // come through a busy host, and at the bound too, even should the stop
    // not hold (in full runs of the suite a stopped worker has gone on).
    Emulator plain({"--image", dir.File("plain.bin")}), killed({"--late", "300"}),
        stopped({"--answer-on", "100000"});
    ChildProcess station;
    // Short timings, and a bound shortened further for the test: the hung
    // worker is killed after 5 s, well after the others have ended.
    TestVariable bound("TORVI_TEST_RUN_BOUND", "5");
    ASSERT_TRUE(station.Start(
        Command({"--json", "--connect-timeout", "60", "--reply-timeout", "0", "--tries", "1", hex,
                 plain.Device(), killed.Device(), stopped.Device()}),
        dir.Path()));
    std::vector<JsonObject> seen;
    JsonObject started;
    for (int workers = 0; workers < 2;) {
        ASSERT_TRUE(AwaitLine(
            station, [](const JsonObject& o) { return o["event"] == "started"; }, &started));
        pid_t worker = pid_t(started.Number("worker"));
        ASSERT_GT(worker, 0);
        if (started["device"] == killed.Device())
            kill(worker, SIGKILL), ++workers;
        if (started["device"] == stopped.Device())
            kill(worker, SIGSTOP), ++workers;
    }
    ProcessResult run = station.Wait();

    std::vector<JsonObject> objects = JsonLines(run.out);
    EXPECT_EQ(ResultOf(objects, plain.Device())["outcome"], "flashed");
    JsonObject crashed = ResultOf(objects, killed.Device());
    EXPECT_EQ(crashed["outcome"], "failed");
    EXPECT_NE(crashed["reason"].find("signal 9"), std::string::npos) << crashed["reason"];
    JsonObject hung = ResultOf(objects, stopped.Device());
    EXPECT_EQ(hung["outcome"], "failed");
    EXPECT_NE(hung["reason"].find("longer than the bound"), std::string::npos) << hung["reason"];
    EXPECT_NE(hung["reason"].find("bound of 5 s"), std::string::npos) << hung["reason"];
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(plain.EndsAfterTheTransfer());
}

// Whether process `pid` has gone (or is only a zombie) within `seconds`.
bool GoneWithin(pid_t pid, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        size_t close = fields.rfind(')');
        if (!stat || close == std::string::npos || fields.compare(close + 2, 1, "Z") == 0)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        usleep(20000);
    }
}

// A station that is killed takes its workers with it, a stopped one too:
// none is left holding its device.
TEST(StationRun, WorkersDieWithTheStation)
{
    TempDir dir;
    std::string hex = dir.Write("many.hex", PagesHex(20));
    Emulator stopped({"--late", "300"}), running({"--late", "300"});
    ChildProcess station;
    ASSERT_TRUE(
        station.Start(Quick({"--json", hex, stopped.Device(), running.Device()}), dir.Path()));
    std::map<std::string, pid_t> workers;
    while (workers.size() < 2) {
        JsonObject started;
        ASSERT_TRUE(AwaitLine(
            station, [](const JsonObject& o) { return o["event"] == "started"; }, &started));
        workers[started["device"]] = pid_t(started.Number("worker"));
    }
    ASSERT_EQ(kill(workers[stopped.Device()], SIGSTOP), 0);
    ASSERT_TRUE(station.Signal(SIGKILL));
    for (const auto& worker : workers)
        if (!GoneWithin(worker.second, 10)) {
            ADD_FAILURE() << "the worker of " << worker.first << " outlived the station";
            kill(worker.second, SIGKILL);  // none is left behind
        }
    station.Wait();
}

// Another writer on a worker's pipe, as a worker that goes wrong would be:
// garbage, or an event cut off by the worker's end, fails that device with
// the reason, and the others are flashed.
TEST(StationRun, AGarbledOrCutEventStreamFailsOnlyItsDevice)
{
    TempDir dir;
    // One page: the broken streams are the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    Emulator plain({}), garbled({"--late", "300"}), cut({"--late", "300"});
    ChildProcess station;
    ASSERT_TRUE(station.Start(
        Quick({"--json", hex, plain.Device(), garbled.Device(), cut.Device()}), dir.Path()));
    // A worker's first status comes once it has its pipe as descriptor 3.
    std::map<std::string, pid_t> workers;
    for (int touched = 0; touched < 2;) {
        JsonObject event;
        ASSERT_TRUE(AwaitLine(
            station,
            [](const JsonObject& o) { return o["event"] == "started" || o["event"] == "status"; },
            &event));
        std::string device = event["device"];
        if (event["event"] == "started")
            workers[device] = pid_t(event.Number("worker"));
        if (event["event"] == "started" || device == plain.Device() || workers[device] == 0)
            continue;
        pid_t worker = workers[device];
        workers[device] = 0;
        // The worker's event pipe, opened once more through /proc.
        std::string pipe = "/proc/" + std::to_string(worker) + "/fd/3";
        int events = open(pipe.c_str(), O_WRONLY);
        ASSERT_GE(events, 0) << pipe;
        if (device == garbled.Device()) {
            ASSERT_EQ(write(events, "Sending Page", 12), 12);
        } else {
            ASSERT_EQ(write(events,
                            "\xE7\x03\x00\x10"
                            "ab",
                            6),
                      6);
            close(events);
            events = -1;
            kill(worker, SIGKILL);
        }
        if (events >= 0)
            close(events);
        ++touched;
    }
    ProcessResult run = station.Wait();

    std::vector<JsonObject> objects = JsonLines(run.out);
    EXPECT_EQ(ResultOf(objects, plain.Device())["outcome"], "flashed");
    EXPECT_EQ(ResultOf(objects, garbled.Device())["reason"],
              "the worker's events were garbled: a byte that begins no event")
        << run.out;
    EXPECT_EQ(ResultOf(objects, cut.Device())["reason"],
              "the worker's events were garbled: its stream ended in the middle of an event");
    EXPECT_EQ(run.status, 1);
}

// Thousands of devices within a small open-file limit: the station runs as
// many at once as the limit allows, the others wait their turn, and every
// device gets its result; none fails for want of a descriptor.
TEST(StationRun, ManyDevicesWaitTheirTurnWithinTheFileLimit)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    ASSERT_EQ(mkdir(dir.File("by-id").c_str(), 0755), 0);
    const unsigned count = 1500;
    std::vector<std::string> arguments = {
        "/bin/sh", "-c", "ulimit -n 40 && exec \"$0\" \"$@\"", STATION, "--json", "--quiet", hex};
    for (unsigned i = 0; i < count; ++i)
        arguments.push_back(dir.Write("by-id/entry" + std::to_string(i), "keep"));
    ProcessResult run = RunProcess(arguments, dir.Path());

    std::vector<JsonObject> results = Events(JsonLines(run.out), "result");
    EXPECT_EQ(results.size(), count);
    unsigned refusedByThePort = 0;
    for (const JsonObject& result : results)
        refusedByThePort += result["reason"].find("Can't write port settings") != std::string::npos;
    EXPECT_EQ(refusedByThePort, count) << run.out.substr(0, 2000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.Read("by-id/entry0"), "keep");
}

// Names are data: quotes, a backslash, a line feed, control bytes and bytes
// that are not UTF-8 come out of JSON as the same bytes, every line one
// valid object; plain lines show them escaped.
TEST(StationRun, OddDeviceNamesStayData)
{
    TempDir dir;
    // One page: the names are the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    const std::vector<std::string> names = {"quote\"d", "back\\slash", "line\nfeed",
                                            "esc\x1b[31mred", "bad\xff\xfe"};
    // The same names in two folders, each name a device of its own: the
    // run in JSON and the plain one go side by side.
    std::vector<std::unique_ptr<Emulator>> emulators;
    std::map<std::string, std::vector<std::string>> paths;
    for (const std::string form : {"json", "plain"}) {
        ASSERT_EQ(mkdir(dir.File(form).c_str(), 0755), 0);
        for (const std::string& name : names) {
            emulators.emplace_back(new Emulator({}));
            paths[form].push_back(dir.File(form + "/" + name));
            ASSERT_EQ(symlink(emulators.back()->Device().c_str(), paths[form].back().c_str()), 0);
        }
    }
    std::vector<std::string> plain = {hex};
    plain.insert(plain.end(), paths["plain"].begin(), paths["plain"].end());
    ChildProcess plainStation;
    ASSERT_TRUE(plainStation.Start(Quick(plain), dir.Path()));

    std::vector<std::string> json = {"--json", "--log", dir.File("log"), hex};
    json.insert(json.end(), paths["json"].begin(), paths["json"].end());
    ProcessResult run = RunProcess(Quick(json), dir.Path());
    EXPECT_EQ(run.status, 0) << run.out;
    for (const std::string& text : {run.out, dir.Read("log")}) {
        std::vector<JsonObject> objects = JsonLines(text);
        for (const JsonObject& object : objects)
            EXPECT_FALSE(object.Has("invalid")) << text;
        for (const std::string& path : paths["json"])
            EXPECT_EQ(ResultOf(objects, path)["outcome"], "flashed") << path;
    }

    run = plainStation.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("line\\x0afeed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("esc\\x1b[31mred"), std::string::npos);
    EXPECT_NE(run.out.find("bad\\xff\\xfe"), std::string::npos);
    EXPECT_NE(run.out.find("back\\\\slash"), std::string::npos);
    for (char c : run.out)
        EXPECT_TRUE((unsigned char)c >= 0x20 || c == '\n') << int(c);
    EXPECT_NE(run.out.find("flashed 5 of 5, 0 failed, 0 cancelled\n"), std::string::npos);
}

}  // namespace

// The boot check: a board is flashed only once its application has been
// heard. An application that greets at once; one whose first end frame was
// lost, so that only the end frame sent again starts it; one that never
// greets, whose board fails with its own code. The record says what was
// heard, escaped as every text from a device is.
TEST(StationRun, TheBootCheckHearsTheApplicationOrFailsTheBoard)
{
    TempDir dir;
    // One page: the boot check after it is the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    const std::string greeting = "TORVI app 1.0\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> emulator;
        std::string outcome, code, boot, bootText;
        const char* lost;
        const char* taken;
    } cases[] = {
        {"greets at once",
         {"--greet", greeting},
         "flashed",
         "flashed",
         "heard",
         greeting,
         "0",
         "1"},
        {"its first end frame lost",
         {"--greet", greeting, "--fault", "end:1:silent"},
         "flashed",
         "flashed",
         "heard",
         greeting,
         "1",
         "1"},
        {"never greets", {"--keep-running"}, "failed", "no-boot", "not-heard", "", "0", "1"},
        {"greets another text",
         {"--greet", "TORVI app 0.9\r\n", "--keep-running"},
         "failed",
         "no-boot",
         "not-heard",
         "TORVI app 0.9\r\n",
         "0",
         "1"},
    };
    // Each board in a folder of its own, with its own log, side by side.
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        std::vector<std::string> options = c.emulator;
        options.insert(options.end(), {"--report", folder.File("report.txt")});
        Emulator device(options);
        ASSERT_FALSE(device.Device().empty());
        ProcessResult run =
            RunProcess(Quick({"--json", "--log", folder.File("production.log"), "--boot-expect",
                              "TORVI app 1.0", "--boot-wait", "1", hex, device.Device()}),
                       folder.Path());
        EXPECT_EQ(run.status, c.outcome == "flashed" ? 0 : 1) << run.out << run.err;
        JsonObject result = ResultOf(JsonLines(run.out), device.Device());
        EXPECT_EQ(result["outcome"], c.outcome) << run.out;
        EXPECT_EQ(result["code"], c.code);
        EXPECT_EQ(result["boot"], c.boot);
        EXPECT_EQ(result["boot_text"], c.bootText);
        if (c.outcome == "flashed") {
            EXPECT_EQ(result["reason"], "");
        } else {
            EXPECT_NE(result["reason"].find("TORVI not started !; Not heard !; the application "
                                            "did not write \"TORVI app 1.0\" within 1 s"),
                      std::string::npos)
                << result["reason"];
        }
        device.Stop();
        std::string report = Report(folder, "report.txt");
        EXPECT_TRUE(Reports(report, std::string("refused_end_frames=") + c.lost)) << report;
        EXPECT_TRUE(
            Reports(report, "end_frames=" + std::to_string(std::stoi(c.lost) + std::stoi(c.taken))))
            << report;
        // The production log carries the same record.
        std::vector<JsonObject> logged = JsonLines(folder.Read("production.log"));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["boot"], c.boot);
    });
}

// Without a boot check the record says so, and nothing waits after the
// end frame.
TEST(StationRun, WithoutABootCheckTheRecordSaysNotChecked)
{
    TempDir dir;
    std::string hex = dir.Write("one.hex", PagesHex(1));
    Emulator device({"--report", dir.File("report.txt")});
    ProcessResult run = RunProcess(Quick({"--json", hex, device.Device()}), dir.Path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    JsonObject result = ResultOf(JsonLines(run.out), device.Device());
    EXPECT_EQ(result["boot"], "not-checked");
    EXPECT_FALSE(result.Has("boot_text"));
    EXPECT_TRUE(device.EndsAfterTheTransfer());
    EXPECT_TRUE(Reports(Report(dir, "report.txt"), "end_frames=1"));
}

// Behind a serial server the boot check listens at the boot speed that
// RFC 2217 sets on the far line, and the end frame goes again at 2400.
TEST(StationRun, TheBootCheckBehindASerialServerAtTheApplicationsSpeed)
{
    if (Ser2netPath().empty())
        GTEST_SKIP() << "ser2net is not installed";
    TempDir dir;
    std::string hex = dir.Write("one.hex", PagesHex(1));
    Emulator device({"--greet", "TORVI app 1.0\n", "--fault", "end:1:silent"});
    Ser2net server("telnet(rfc2217),tcp", device.Device(), "9600n81");
    ASSERT_TRUE(server.Listening());
    std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    ProcessResult run = RunProcess(Quick({"--json", "--boot-expect", "TORVI app", "--boot-wait",
                                          "1", "--boot-baud", "115200", hex, name}),
                                   dir.Path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    JsonObject result = ResultOf(JsonLines(run.out), name);
    EXPECT_EQ(result["boot"], "heard") << run.out;
    EXPECT_EQ(result["boot_text"], "TORVI app 1.0\n");
}
