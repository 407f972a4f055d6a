// torvi-station with its run store: stations at once on one SQLite file or
// one PostgreSQL server, each device flashed with a number of its own,
// compared with srec_cat's decode of the HEX file with that number in it; a
// station killed mid-run; a server stopped mid-run; and what is refused
// before any device is touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "HexDecode.h"
#include "HexWriter.h"
#include "NetworkServers.h"
#include "PostgresServer.h"
#include "Process.h"
#include "StationRun.h"
#include "TempDir.h"
#include "store/PostgresConnection.h"
#include "store/SqliteConnection.h"

namespace {

const std::string STATION = TORVI_STATION_PATH;
// Three pages of firmware with a placeholder of 0xFF bytes for the number.
constexpr unsigned PAGES = 3, FRAMES = PAGES + 1;
constexpr unsigned SERIAL_AT = 0x44, PLACEHOLDER = 8;

std::string PlaceholderHex()
{
    std::vector<unsigned char> bytes = Firmware(PAGES * 64);
    for (unsigned at = SERIAL_AT; at < SERIAL_AT + PLACEHOLDER; ++at)
        bytes[at] = 0xFF;
    return IntelHex(bytes);
}

// What a device holds after its run: srec_cat's decode, its number as u32le
// at the place.
std::string Expected(const std::string& decode, unsigned long long number)
{
    std::string image = decode;
    for (unsigned i = 0; i < 4; ++i)
        image[SERIAL_AT + i] = char((number >> (8 * i)) & 0xFF);
    return image;
}

std::vector<std::string> Station(const std::string& store, const std::string& hex,
                                 std::vector<std::string> more)
{
    std::vector<std::string> command = {STATION,           "--json", "--connect-timeout", "5",
                                        "--store",         store,    "--serial-at",       "0x44",
                                        "--serial-series", "line-1", "--serial-first",    "1000"};
    command.insert(command.end(), more.begin(), more.end());
    command.push_back(hex);
    return command;
}

// Emulators, each writing what it holds once its transfer has ended.
struct Devices {
    Devices(const TempDir& dir, const std::string& prefix, unsigned count,
            std::vector<std::string> options = {})
    {
        for (unsigned i = 0; i < count; ++i) {
            std::string image = dir.File(prefix + std::to_string(i) + ".bin");
            std::vector<std::string> emulator = options;
            emulator.insert(emulator.end(), {"--image", image});
            emulators.emplace_back(new Emulator(emulator));
            images.push_back(image);
            names.push_back(emulators.back()->Device());
        }
    }
    std::vector<std::unique_ptr<Emulator>> emulators;
    std::vector<std::string> images;
    std::vector<std::string> names;
};

std::vector<std::string> With(std::vector<std::string> command,
                              const std::vector<std::string>& devices)
{
    command.insert(command.end(), devices.begin(), devices.end());
    return command;
}

unsigned long long Serial(const JsonObject& result)
{
    return std::stoull(result["serial"]);
}

std::vector<std::vector<std::string>> SqliteRows(const std::string& path, const char* sql)
{
    CSqliteConnection connection;
    EXPECT_TRUE(connection.Open(path.c_str())) << connection.Why();
    std::vector<SqlRow> rows;
    EXPECT_TRUE(connection.Run(sql, {}, &rows)) << connection.Why();
    return rows;
}

// Stations at once on one store, each with emulators of its own.
struct StationsAtOnce {
    // Starts `stations` stations of `each` devices with `options`, in
    // `folder`; false when one did not start.
    bool Start(const TempDir& dir, const std::string& store, const std::string& hex,
               const std::vector<std::string>& options, unsigned stations, unsigned each,
               const std::string& folder)
    {
        for (unsigned s = 0; s < stations; ++s) {
            lines.emplace_back(new Devices(dir, "s" + std::to_string(s) + "-", each));
            children.emplace_back(new ChildProcess());
            if (!children.back()->Start(With(Station(store, hex, options), lines.back()->names),
                                        folder))
                return false;
        }
        return true;
    }
    std::vector<ProcessResult> Wait()
    {
        std::vector<ProcessResult> runs;
        for (auto& child : children)
            runs.push_back(child->Wait());
        return runs;
    }
    std::vector<std::unique_ptr<Devices>> lines;
    std::vector<std::unique_ptr<ChildProcess>> children;
};

// Every station's devices flashed, each with a number no other device got,
// and each holding the file's decode with its own number in it.
void ExpectEveryBoardNumberedOnce(const std::vector<ProcessResult>& runs,
                                  const StationsAtOnce& stations, const std::string& decode,
                                  std::set<unsigned long long>& numbers)
{
    for (size_t s = 0; s < runs.size(); ++s) {
        EXPECT_EQ(runs[s].status, 0) << runs[s].out << runs[s].err;
        std::vector<JsonObject> objects = JsonLines(runs[s].out);
        Devices& devices = *stations.lines[s];
        for (size_t d = 0; d < devices.names.size(); ++d) {
            JsonObject result = ResultOf(objects, devices.names[d]);
            ASSERT_EQ(result["outcome"], "flashed") << devices.names[d] << runs[s].out;
            unsigned long long number = Serial(result);
            EXPECT_TRUE(numbers.insert(number).second) << "given twice: " << number;
            ASSERT_TRUE(devices.emulators[d]->EndsAfterTheTransfer());
            EXPECT_TRUE(TempDir::ReadFile(devices.images[d]) == Expected(decode, number))
                << devices.names[d] << " with " << number;
        }
    }
}

TEST(StationStore, FourStationsOnOneSqliteFileGiveEachBoardItsOwnNumber)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    const std::string decode = SrecCatDeviceImage(hex, FRAMES);
    const std::string store = dir.File("line.db");
    const unsigned stations = 4, each = 16;
    StationsAtOnce group;
    ASSERT_TRUE(group.Start(dir, store, hex, {}, stations, each, dir.Path()));
    std::vector<ProcessResult> runs = group.Wait();
    std::set<unsigned long long> numbers;
    ExpectEveryBoardNumberedOnce(runs, group, decode, numbers);
    ASSERT_EQ(numbers.size(), stations * each);
    EXPECT_EQ(*numbers.begin(), 1000u);
    EXPECT_EQ(*numbers.rbegin(), 1000u + stations * each - 1);
    // The store holds the same: one completed record per board, with its
    // image's digest as the result record gave it.
    auto rows = SqliteRows(store, "SELECT serial, outcome, code, image_sha256, ended, host"
                                  " FROM torvi_runs ORDER BY serial");
    ASSERT_EQ(rows.size(), stations * each);
    for (const auto& row : rows) {
        EXPECT_EQ(row[1], "flashed");
        EXPECT_EQ(row[2], "flashed");
        EXPECT_EQ(row[3].size(), 64u);
        EXPECT_FALSE(row[4].empty());
        EXPECT_FALSE(row[5].empty());
    }
}

// Killed after its device's number was taken, before the run ended: the
// number stays with a record that says "unfinished", and the next station
// gives the next number.
TEST(StationStore, KilledStationLeavesItsNumberUnfinishedAndNeverGivenAgain)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    const std::string store = dir.File("line.db");
    std::set<unsigned long long> numbers;
    // Killed at three moments: as its first device starts, in its first
    // page, and after its first device ended.
    const char* moments[] = {"started", "page", "result"};
    for (const char* moment : moments) {
        Devices slow(dir, std::string("slow-") + moment, 2, {"--late", "300"});
        ChildProcess station;
        ASSERT_TRUE(
            station.Start(With(Station(store, hex, {"--jobs", "1"}), slow.names), dir.Path()));
        JsonObject seen;
        for (;;) {
            std::string line = station.ReadOutputLine();
            ASSERT_FALSE(line.empty()) << "the station ended before " << moment;
            if (seen.Parse(line) && seen["event"] == moment)
                break;
        }
        ASSERT_TRUE(station.Signal(SIGKILL));
        station.Wait();
    }
    auto rows = SqliteRows(store, "SELECT serial, outcome, ended IS NULL FROM torvi_runs"
                                  " ORDER BY serial");
    std::map<std::string, int> outcomes;
    for (const auto& row : rows) {
        EXPECT_TRUE(numbers.insert(std::stoull(row[0])).second) << row[0];
        ++outcomes[row[1]];
        EXPECT_EQ(row[2] == "1", row[1] == "unfinished") << row[0];
    }
    // Each kill left its running device's record unfinished; the one killed
    // after a result had a flashed one before it, and may have begun the
    // next device's record.
    ASSERT_TRUE(rows.size() == 3 || rows.size() == 4) << rows.size();
    EXPECT_EQ(outcomes["flashed"], 1);
    EXPECT_EQ(outcomes["unfinished"], int(rows.size()) - 1);
    // A station started after them gives the next number, and no other.
    Devices next(dir, "next", 1);
    ProcessResult run = RunProcess(With(Station(store, hex, {}), next.names), dir.Path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    unsigned long long number = Serial(ResultOf(JsonLines(run.out), next.names[0]));
    EXPECT_EQ(number, *numbers.rbegin() + 1);
    EXPECT_EQ(numbers.count(number), 0u);
}

// A board that fails keeps its number in a failed record; the next run
// never gives that number again.
TEST(StationStore, AFailedBoardKeepsItsNumberForGood)
{
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    const std::string store = dir.File("line.db");
    Devices failing(dir, "failing", 1, {"--fault", "0:1:er", "--fault", "0:2:er"});
    ProcessResult first = RunProcess(
        With(Station(store, hex, {"--tries", "2", "--reply-timeout", "1"}), failing.names),
        dir.Path());
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    JsonObject failed = ResultOf(JsonLines(first.out), failing.names[0]);
    ASSERT_EQ(failed["outcome"], "failed") << first.out;
    ASSERT_EQ(failed["serial"], "1000");
    auto rows =
        SqliteRows(store, "SELECT outcome, code, reason FROM torvi_runs WHERE serial = 1000");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "failed");
    EXPECT_EQ(rows[0][1], "page-failed");
    EXPECT_NE(rows[0][2].find("TORVI dead"), std::string::npos) << rows[0][2];
    Devices next(dir, "next", 1);
    ProcessResult second = RunProcess(With(Station(store, hex, {}), next.names), dir.Path());
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(ResultOf(JsonLines(second.out), next.names[0])["serial"], "1001");
}

// Each refused at the start with exit status 2 and its reason: no device
// is touched, and no number taken.
TEST(StationStore, RefusesBeforeAnyDeviceIsTouched)
{
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    const std::string store = dir.File("line.db");
    // A series of two numbers, used up by a first run of two devices.
    Devices two(dir, "two", 2);
    ProcessResult first = RunProcess(
        With({STATION, "--json", "--store", store, "--serial-at", "0x44", "--serial-series", "two",
              "--serial-first", "1", "--serial-last", "2", hex},
             two.names),
        dir.Path());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    Devices one(dir, "one", 1);
    struct Case {
        std::vector<std::string> options;
        const char* why;
    } const cases[] = {
        {{"--serial-at", "0xC0", "--serial-series", "L"}, "lie outside the pages"},
        {{"--serial-at", "0x40", "--serial-series", "L"}, "holds 0x"},
        {{"--serial-at", "0x48", "--serial-format", "u64le", "--serial-series", "L"},
         "holds 0x17 at 0x004C"},
        {{"--serial-at", "0xBC", "--serial-format", "u64le", "--serial-series", "L"},
         "lie outside the pages"},
        {{"--serial-at", "0x44", "--serial-format", "u16le", "--serial-series", "big",
          "--serial-first", "70000"},
         "beyond 65535"},
        {{"--serial-at", "0x44", "--serial-format", "ascii:3", "--serial-series", "big",
          "--serial-first", "1000"},
         "beyond 999"},
        {{"--serial-at", "0x44", "--serial-series", "two"}, "is used up"},
        {{"--serial-at", "0x44", "--serial-series", "unknown"}, "no series \"unknown\""},
        {{"--serial-at", "0x44"}, "needs --serial-series"},
        {{"--serial-series", "two"}, "need --serial-at"},
    };
    for (const Case& refused : cases) {
        std::vector<std::string> command = {STATION, "--json", "--store", store};
        command.insert(command.end(), refused.options.begin(), refused.options.end());
        command.insert(command.end(), {hex, one.names[0]});
        ProcessResult run = RunProcess(command, dir.Path());
        EXPECT_EQ(run.status, 2) << refused.why;
        EXPECT_EQ(run.out, "") << refused.why;
        EXPECT_NE(run.err.find(refused.why), std::string::npos) << run.err;
    }
    // Nothing more was recorded than the first run's two devices.
    EXPECT_EQ(SqliteRows(store, "SELECT id FROM torvi_runs").size(), 2u);
    ProcessResult noStore = RunProcess(
        {STATION, "--serial-at", "0x44", "--serial-series", "L", hex, one.names[0]}, dir.Path());
    EXPECT_EQ(noStore.status, 2);
    EXPECT_NE(noStore.err.find("needs --store"), std::string::npos) << noStore.err;
}

// A device's name in the store is the one its JSON record gives: valid
// UTF-8 kept whole, escapes and backslashes too; a byte that is not valid
// UTF-8 as \xXX.
TEST(StationStore, ADeviceNameIsStoredAsItsRecordHasIt)
{
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    const std::string store = dir.File("line.db");
    struct Case {
        std::string name;
        // Empty: the name as the JSON record has it.
        std::string stored;
    } const cases[] = {
        {"caf\xc3\xa9-\xe2\x82\xac", ""},
        {"esc\x1b[31m-back\\slash", ""},
        {"bad\xff-byte", "bad\\xff-byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.empty() ? c.name : c.stored);
        Emulator device({});
        const std::string linked = dir.File(c.name);
        ASSERT_EQ(symlink(device.Device().c_str(), linked.c_str()), 0);
        ProcessResult run = RunProcess(With(Station(store, hex, {}), {linked}), dir.Path());
        ASSERT_EQ(run.status, 0) << run.err;
        JsonObject result = ResultOf(JsonLines(run.out), linked);
        ASSERT_EQ(result["device"], linked) << "the JSON record gives the name's bytes";
        auto rows = SqliteRows(
            store, ("SELECT device FROM torvi_runs WHERE serial = " + result["serial"]).c_str());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], c.stored.empty() ? linked : dir.File(c.stored));
    }
}

// Another program holds the store while a station runs, one device at a
// time, with six more waiting: the SQLite file's write lock, or the row of
// PostgreSQL's series. A signal ends the store's waits: SIGTERM ends the
// station at once, SIGINT lets the running device end (on SQLite its record
// waits for the store, in vain, for the store's bound); neither starts a
// waiting device, and each result says what became of its record.
TEST(StationStore, AStuckStoreHoldsNoSignal)
{
    const unsigned waiting = 6;
    struct Case {
        const char* name;
        bool postgres;
        int signal;
        // The running device's code and record; a waiting device's code.
        const char* firstCode;
        const char* firstRecord;
        const char* waitingCode;
    } const cases[] = {
        {"SQLite, SIGTERM", false, SIGTERM, "store-incomplete", "unfinished", "store-failed"},
        {"SQLite, SIGINT", false, SIGINT, "store-incomplete", "unfinished", "store-failed"},
        {"PostgreSQL, SIGTERM", true, SIGTERM, "flashed", "flashed", "not-started"},
        {"PostgreSQL, SIGINT", true, SIGINT, "flashed", "flashed", "not-started"},
    };
    std::unique_ptr<PostgresServer> server;
    if (PostgresServer::Installed()) {
        server.reset(new PostgresServer());
        ASSERT_TRUE(server->Started()) << server->Why();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.postgres && !server)
            continue;
        TempDir dir;
        const std::string hex = dir.Write("fw.hex", PlaceholderHex());
        const std::string store = c.postgres ? server->Url() : dir.File("line.db");
        ASSERT_EQ(mkdir(dir.File("line").c_str(), 0755), 0);
        Devices first(dir, "first", 1, {"--late", "300"});
        const std::string firstName = dir.File("line/first");
        ASSERT_EQ(symlink(first.names[0].c_str(), firstName.c_str()), 0);
        ChildProcess station;
        ASSERT_TRUE(station.Start(Station(store, hex, {"--jobs", "1", "--watch", dir.File("line")}),
                                  dir.Path()));
        JsonObject seen;
        do
            ASSERT_TRUE(seen.Parse(station.ReadOutputLine())) << "the station ended";
        while (seen["event"] != "started");
        // The first device has its number; now the store is held.
        CSqliteConnection sqlite;
        CPostgresConnection postgres;
        CSqlConnection& holder = c.postgres ? (CSqlConnection&)postgres : sqlite;
        ASSERT_TRUE(c.postgres ? postgres.Open(store.c_str()) : sqlite.Open(store.c_str()))
            << holder.Why();
        ASSERT_TRUE(holder.Begin()) << holder.Why();
        ASSERT_TRUE(!c.postgres ||
                    holder.Run("SELECT name FROM torvi_series FOR UPDATE", {}, nullptr))
            << holder.Why();
        Devices more(dir, "more", waiting);
        std::vector<std::string> linked;
        for (unsigned i = 0; i < waiting; ++i) {
            linked.push_back(dir.File("line/more" + std::to_string(i)));
            ASSERT_EQ(symlink(more.names[i].c_str(), linked.back().c_str()), 0);
        }
        for (unsigned queued = 0; queued < waiting;) {
            ASSERT_TRUE(seen.Parse(station.ReadOutputLine())) << "the station ended";
            queued += seen["event"] == "queued";
        }
        // Its transfer ended: the station goes to the store for it.
        ASSERT_TRUE(first.emulators[0]->EndsAfterTheTransfer());
        ASSERT_TRUE(station.SignalTaken(c.signal));
        auto signalled = std::chrono::steady_clock::now();
        ProcessResult run = station.Wait();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        holder.Abandon();

        EXPECT_EQ(run.status, 1) << run.err;
        // Within the grace after SIGTERM; after SIGINT, a record of the
        // running device may wait the store's own bound (10 s).
        EXPECT_LT(seconds, c.signal == SIGTERM ? 5.0 : 15.0);
        std::vector<JsonObject> objects = JsonLines(run.out);
        JsonObject result = ResultOf(objects, firstName);
        EXPECT_EQ(result["code"], c.firstCode) << result["reason"];
        for (unsigned i = 0; i < waiting; ++i) {
            JsonObject unstarted = ResultOf(objects, linked[i]);
            EXPECT_EQ(unstarted["code"], c.waitingCode) << unstarted["reason"];
            EXPECT_EQ(unstarted["reason"].rfind("not started: the station was stopped", 0), 0u)
                << unstarted["reason"];
            EXPECT_EQ(unstarted["serial"], "");
            EXPECT_FALSE(more.emulators[i]->EndsAfterTheTransfer(0)) << "never touched";
        }
        // The store holds the first device's record; a waiting device's
        // only where it could be made, cancelled.
        const std::string firstOutcome =
            "SELECT outcome FROM torvi_runs WHERE device = '" + firstName + "'";
        const std::string others =
            "SELECT count(*) FROM torvi_runs WHERE device <> '" + firstName + "'";
        if (c.postgres) {
            EXPECT_EQ(server->Query(firstOutcome), std::string(c.firstRecord) + "\n");
            EXPECT_EQ(server->Query(others + " AND device LIKE '" + dir.Path() +
                                    "/%' AND outcome = 'cancelled'"),
                      std::to_string(waiting) + "\n");
        } else {
            auto outcome = SqliteRows(store, firstOutcome.c_str());
            ASSERT_EQ(outcome.size(), 1u);
            EXPECT_EQ(outcome[0][0], c.firstRecord);
            EXPECT_EQ(SqliteRows(store, others.c_str())[0][0], "0");
        }
    }
}

// A store its user may read but not write is refused at the start, not
// found out at each device. A test run as root runs the station as nobody.
TEST(StationStore, RefusesAStoreItCannotWrite)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    ASSERT_EQ(chmod(hex.c_str(), 0644), 0);
    struct Case {
        const char* name;
        mode_t folder;
        mode_t file;
    } const cases[] = {
        {"a file it may only read", 0777, 0444},
        {"a folder it may not write", 0555, 0666},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        const std::string folder = dir.File(refused.name);
        const std::string store = folder + "/line.db";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        {
            CSqliteConnection made;
            ASSERT_TRUE(made.Open(store.c_str())) << made.Why();
        }
        ASSERT_EQ(chmod(store.c_str(), refused.file), 0);
        ASSERT_EQ(chmod(folder.c_str(), refused.folder), 0);
        ChildProcess station;
        ASSERT_TRUE(
            station.Start({STATION, "--json", "--store", store, hex, "/dev/null"}, "/", true));
        ProcessResult run = station.Wait();
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("the store " + store + " cannot be used: it cannot be written"),
                  std::string::npos)
            << run.err;
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    }
}

class PostgresStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PostgresServer::Installed())
            GTEST_SKIP() << "PostgreSQL's server is not installed";
        if (!HaveSrecCat())
            GTEST_SKIP() << "srec_cat is not installed";
        server.reset(new PostgresServer());
        ASSERT_TRUE(server->Started()) << server->Why();
        hex = dir.Write("fw.hex", PlaceholderHex());
    }
    TempDir dir;
    std::unique_ptr<PostgresServer> server;
    std::string hex;
};

TEST_F(PostgresStore, FourStationsShareOneSeries)
{
    const std::string decode = SrecCatDeviceImage(hex, FRAMES);
    const unsigned stations = 4, each = 16;
    StationsAtOnce group;
    ASSERT_TRUE(group.Start(dir, server->Url(), hex, {}, stations, each, dir.Path()));
    std::vector<ProcessResult> runs = group.Wait();
    std::set<unsigned long long> numbers;
    ExpectEveryBoardNumberedOnce(runs, group, decode, numbers);
    ASSERT_EQ(numbers.size(), stations * each);
    EXPECT_EQ(*numbers.rbegin(), 1000u + stations * each - 1);
    EXPECT_EQ(server->Query("SELECT count(*), count(DISTINCT serial) FROM torvi_runs"
                            " WHERE outcome = 'flashed'"),
              "64|64\n");
    EXPECT_EQ(server->Query("SELECT next_number FROM torvi_series WHERE name = 'line-1'"),
              "1064\n");
}

// The server stops while four stations run, one device at a time each: every
// device that was sent a page has its number committed, and every one that
// could not get a number was never sent a page and failed with the store's
// reason.
TEST_F(PostgresStore, ServerStoppedMidRunFlashesNoBoardWithoutACommittedNumber)
{
    const unsigned stations = 4, each = 4;
    StationsAtOnce group;
    ASSERT_TRUE(group.Start(dir, server->Url(), hex, {"--jobs", "1"}, stations, each, "/"));
    // Stopped once the first station's first device has its result.
    std::string before;
    for (;;) {
        std::string line = group.children[0]->ReadOutputLine();
        ASSERT_FALSE(line.empty()) << "the station ended before its first result";
        before += line + "\n";
        JsonObject seen;
        if (seen.Parse(line) && seen["event"] == "result")
            break;
    }
    ASSERT_TRUE(server->Stop());
    std::vector<ProcessResult> runs = group.Wait();
    ASSERT_TRUE(server->Start()) << server->Why();
    unsigned refused = 0, numbered = 0;
    for (unsigned s = 0; s < stations; ++s) {
        EXPECT_EQ(runs[s].status, 1) << runs[s].out;
        std::vector<JsonObject> objects = JsonLines((s == 0 ? before : "") + runs[s].out);
        std::set<std::string> sentPages;
        for (const JsonObject& page : Events(objects, "page"))
            sentPages.insert(page["device"]);
        for (const std::string& device : group.lines[s]->names) {
            JsonObject result = ResultOf(objects, device);
            ASSERT_FALSE(result["outcome"].empty()) << device;
            if (sentPages.count(device)) {
                ASSERT_FALSE(result["serial"].empty()) << device;
                EXPECT_EQ(server->Query("SELECT device FROM torvi_runs WHERE serial = " +
                                        result["serial"]),
                          device + "\n");
                ++numbered;
            } else {
                EXPECT_EQ(result["outcome"], "failed");
                // Never touched: it holds no number, whatever became of
                // its record.
                EXPECT_EQ(result["code"], "store-failed") << result["reason"];
                EXPECT_EQ(result["serial"], "") << device;
                EXPECT_NE(result["reason"].find("the store failed"), std::string::npos)
                    << result["reason"];
                ++refused;
            }
        }
    }
    EXPECT_GE(numbered, 1u);
    EXPECT_GE(refused, stations);
    // Each number the store gave went to one record; a commit that the
    // server made as it stopped, unseen by its station, leaves a number
    // spent on a board that was never sent a page, never one given twice.
    EXPECT_EQ(server->Query("SELECT count(*) = count(DISTINCT serial) FROM torvi_runs"), "t\n");
    EXPECT_GE(std::stoul(server->Query("SELECT count(*) FROM torvi_runs")), numbered);
}

TEST_F(PostgresStore, BadInputsAreRefusedBeforeAnyDevice)
{
    Devices one(dir, "one", 1);
    std::string host = server->Url().substr(server->Url().find('@'));
    ScriptedServer silent([](int connection, const std::atomic<bool>& stopping) {
        char buffer[256];
        while (!stopping && recv(connection, buffer, sizeof buffer, 0) > 0) {}
    });
    struct Case {
        std::vector<std::string> command;
        const char* why;
    } const cases[] = {
        {Station("postgresql://[broken", hex, {}), "cannot connect"},
        // libpq quotes a URL it cannot parse, password and all.
        {Station(std::string("postgresql://torvi:") + PostgresServer::PASSWORD + "@[::1/line", hex,
                 {}),
         "IPv6 host address"},
        {Station(std::string("POSTGRESQL://torvi:") + PostgresServer::PASSWORD + "@[::1/line", hex,
                 {}),
         "IPv6 host address"},
        {Station(server->Url("") + "&password=" + PostgresServer::PASSWORD + "&sslmode=bogus", hex,
                 {}),
         "sslmode"},
        {Station(server->Url("wrong-password"), hex, {}), "password authentication failed"},
        {Station(std::string("postgresql://nobody-here:x") + host, hex, {}), "cannot connect"},
        {Station(server->Url() + "&connect_timeout=0", hex, {}), "connect_timeout=0 is refused"},
        // A listener that never answers: the station's own bound ends the wait.
        {Station("postgresql://torvi:" + std::string(PostgresServer::PASSWORD) +
                     "@127.0.0.1:" + std::to_string(silent.Port()) + "/postgres",
                 hex, {}),
         "timeout expired"},
        {{STATION, "--json", "--store", server->Url(), "--serial-at", "0x44", "--serial-series",
          "unknown", hex},
         "no series \"unknown\""},
    };
    for (const Case& refused : cases) {
        ProcessResult run = RunProcess(With(refused.command, one.names), "/");
        EXPECT_EQ(run.status, 2) << refused.why;
        EXPECT_EQ(run.out, "") << refused.why;
        EXPECT_NE(run.err.find(refused.why), std::string::npos) << run.err;
        // A URL's password is never shown.
        EXPECT_EQ(run.err.find(PostgresServer::PASSWORD), std::string::npos) << run.err;
    }
    EXPECT_EQ(server->Query("SELECT count(*) FROM torvi_runs"), "0\n");
}

// The ways libpq itself finds a password and a server, which the docs
// recommend over a password on the command line, and a scheme in capitals.
TEST_F(PostgresStore, ReachedThroughLibpqsOwnWays)
{
    const std::string passFile = dir.Write("pgpass", std::string("*:*:*:") + PostgresServer::USER +
                                                         ":" + PostgresServer::PASSWORD + "\n");
    ASSERT_EQ(chmod(passFile.c_str(), 0600), 0);
    std::string url = server->Url("");
    std::string query = url.substr(url.find('?') + 1);
    std::string socket = query.substr(5, query.find('&') - 5);
    const std::string serviceFile =
        dir.Write("pg_service.conf", "[torvi-line]\nhost=" + socket +
                                         "\nport=" + std::to_string(server->Port()) +
                                         "\nuser=" + PostgresServer::USER + "\ndbname=postgres\n");
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::string url;
    } const cases[] = {
        {"capitals", {}, "POSTGRESQL" + server->Url().substr(10)},
        {"PGPASSFILE", {"PGPASSFILE=" + passFile}, url},
        {"PGSERVICE",
         {"PGPASSFILE=" + passFile, "PGSERVICEFILE=" + serviceFile, "PGSERVICE=torvi-line"},
         "postgresql://"},
        {"service in the URL",
         {"PGPASSFILE=" + passFile, "PGSERVICEFILE=" + serviceFile},
         "postgresql://?service=torvi-line"},
    };
    unsigned runs = 0;
    for (const Case& reached : cases) {
        SCOPED_TRACE(reached.name);
        Devices one(dir, std::string("one-") + std::to_string(runs), 1);
        std::vector<std::string> command = {"/usr/bin/env", "-u", "PGPASSWORD"};
        command.insert(command.end(), reached.environment.begin(), reached.environment.end());
        std::vector<std::string> station = With(Station(reached.url, hex, {}), one.names);
        command.insert(command.end(), station.begin(), station.end());
        ProcessResult run = RunProcess(command, "/");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(ResultOf(JsonLines(run.out), one.names[0])["serial"],
                  std::to_string(1000 + runs));
        ++runs;
    }
    EXPECT_EQ(server->Query("SELECT count(*) FROM torvi_runs WHERE outcome = 'flashed'"),
              std::to_string(runs) + "\n");
}

// A password given on the command line is gone from the station's
// arguments as other users see them, while it runs.
TEST_F(PostgresStore, PasswordLeavesTheCommandLine)
{
    Emulator device({"--image", dir.File("board.bin")});
    ASSERT_EQ(mkdir(dir.File("line").c_str(), 0755), 0);
    ASSERT_EQ(symlink(device.Device().c_str(), dir.File("line/board1").c_str()), 0);
    ChildProcess station;
    ASSERT_TRUE(station.Start(
        {STATION, "--json", "--store=" + server->Url(), "--watch", dir.File("line"), hex},
        dir.Path()));
    JsonObject seen;
    do
        ASSERT_TRUE(seen.Parse(station.ReadOutputLine())) << "the station ended";
    while (seen["event"] != "started");
    std::string arguments =
        TempDir::ReadFile("/proc/" + std::to_string(station.Pid()) + "/cmdline");
    ASSERT_TRUE(station.Signal(SIGTERM));
    station.Wait();
    EXPECT_EQ(arguments.find(PostgresServer::PASSWORD), std::string::npos) << arguments;
    std::string masked = server->Url(std::string(strlen(PostgresServer::PASSWORD), '*'));
    EXPECT_NE(arguments.find(masked), std::string::npos) << arguments;
}

// TLS as the URL asks for it, against the server's certificate for
// "localhost": verified with the right root; refused (exit 2, before any
// device) with another root or another host name.
TEST(StationStoreTls, VerifiesTheServersCertificate)
{
    if (!PostgresServer::Installed())
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    PostgresServer server(PostgresServer::Listen::AlsoTls);
    ASSERT_TRUE(server.Started()) << server.Why();
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    auto url = [&](const std::string& host, const std::string& root) {
        return std::string("postgresql://") + PostgresServer::USER + ":" +
               PostgresServer::PASSWORD + "@" + host + ":" + std::to_string(server.Port()) +
               "/postgres?hostaddr=127.0.0.1&sslmode=verify-full&sslrootcert=" + root;
    };
    struct Case {
        const char* name;
        std::string url;
        int status;
        const char* why;
    } const cases[] = {
        {"the right root", url("localhost", server.RootCertificate()), 0, ""},
        {"another root", url("localhost", server.OtherRootCertificate()), 2,
         "certificate verify failed"},
        {"another host name", url("127.0.0.1", server.RootCertificate()), 2,
         "does not match host name"},
    };
    for (const Case& tls : cases) {
        SCOPED_TRACE(tls.name);
        Devices one(dir, tls.name, 1);
        ProcessResult run = RunProcess(With(Station(tls.url, hex, {}), one.names), "/");
        EXPECT_EQ(run.status, tls.status) << run.out << run.err;
        EXPECT_NE(run.err.find(tls.why), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(PostgresServer::PASSWORD), std::string::npos) << run.err;
        EXPECT_EQ(run.out.empty(), tls.status == 2) << run.out;
    }
    EXPECT_EQ(server.Query("SELECT count(*) FROM torvi_runs"), "1\n");
}

}  // namespace
