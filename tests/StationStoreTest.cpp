// torvi-station with its run store: stations at once on one SQLite file or
// one PostgreSQL server, each device flashed with a number of its own,
// compared with srec_cat's decode of the HEX file with that number in it; a
// station killed mid-run; a server stopped mid-run; a store of schema
// version 1 migrated, and stations started at once on a new or an old
// store; a store held by another program, which holds neither a signal nor
// the running devices' progress; and what is refused before any device is
// touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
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
#include "SideBySide.h"
#include "StationRun.h"
#include "StoreVersion1.h"
#include "TempDir.h"
#include "store/PostgresConnection.h"
#include "store/RunStore.h"
#include "store/SqliteConnection.h"

namespace {

const std::string STATION = TORVI_STATION_PATH;
// Two pages of firmware with a placeholder of 0xFF bytes for the number, in
// the second: no more than a board's number needs, as each page sent costs
// the station its pause.
constexpr unsigned PAGES = 2, FRAMES = PAGES + 1;
constexpr unsigned SERIAL_AT = 0x44, PLACEHOLDER = 8;

std::string PlaceholderHex(unsigned pages = PAGES)
{
    std::vector<unsigned char> bytes = Firmware(pages * 64);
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

// The rows `sql` answers from the store, only read: a store whose files
// were changed under a station fails the checks of one that writes.
std::vector<std::vector<std::string>> SqliteRows(const std::string& path, const char* sql)
{
    CSqliteConnection connection;
    EXPECT_TRUE(connection.OpenReadOnly(path.c_str())) << connection.Why();
    std::vector<SqlRow> rows;
    EXPECT_TRUE(connection.Run(sql, {}, &rows)) << connection.Why();
    return rows;
}

// Stations at once on one store, each with emulators of its own.
struct StationsAtOnce {
    // Starts `stations` stations of `each` devices with `options`, in
    // `folder`, one right after the other once every emulator is there;
    // false when one did not start.
    bool Start(const TempDir& dir, const std::string& store, const std::string& hex,
               const std::vector<std::string>& options, unsigned stations, unsigned each,
               const std::string& folder)
    {
        size_t first = lines.size();
        for (size_t s = first; s < first + stations; ++s)
            lines.emplace_back(new Devices(dir, "s" + std::to_string(s) + "-", each));
        for (size_t s = first; s < first + stations; ++s) {
            children.emplace_back(new ChildProcess());
            if (!children.back()->Start(With(Station(store, hex, options), lines[s]->names),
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
    // Killed at three moments: as its first device gets its number, in its
    // first page, and after its first device ended; three stations side by
    // side on the one store, as a line's stations are.
    struct Moment {
        const char* event;
        // Whether the first device answers late, for a kill within its run;
        // the second always does, for a kill before it ends.
        bool firstLate;
    } const moments[] = {{"numbered", true}, {"page", true}, {"result", false}};
    EachSideBySide(moments, [&](const Moment& moment) {
        SCOPED_TRACE(moment.event);
        const std::vector<std::string> late = {"--late", "300"};
        const std::string prefix = std::string("slow-") + moment.event;
        Devices first(dir, prefix + "-first", 1,
                      moment.firstLate ? late : std::vector<std::string> {});
        Devices second(dir, prefix + "-second", 1, late);
        ChildProcess station;
        ASSERT_TRUE(station.Start(
            With(Station(store, hex, {"--jobs", "1"}), {first.names[0], second.names[0]}),
            dir.Path()));
        JsonObject seen;
        for (;;) {
            std::string line = station.ReadOutputLine();
            ASSERT_FALSE(line.empty()) << "the station ended before " << moment.event;
            if (seen.Parse(line) && seen["event"] == moment.event)
                break;
        }
        ASSERT_TRUE(station.Signal(SIGKILL));
        station.Wait();
    });
    auto rows = SqliteRows(store, "SELECT serial, outcome, ended IS NULL FROM torvi_runs"
                                  " WHERE serial IS NOT NULL ORDER BY serial");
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
    // Three pages, for a number that begins in them and ends beyond them.
    const std::string hex = dir.Write("fw.hex", PlaceholderHex(3));
    const std::string store = dir.File("line.db");
    // A series of two numbers, used up by a first run of two devices.
    Devices two(dir, "two", 2);
    ProcessResult first = RunProcess(
        With({STATION, "--json", "--store", store, "--serial-at", "0x44", "--serial-series", "two",
              "--serial-first", "1", "--serial-last", "2", dir.Write("two.hex", PlaceholderHex())},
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
    struct Case {
        std::string name;
        // Empty: the name as the JSON record has it.
        std::string stored;
    } const cases[] = {
        {"caf\xc3\xa9-\xe2\x82\xac", ""},
        {"esc\x1b[31m-back\\slash", ""},
        {"bad\xff-byte", "bad\\xff-byte"},
    };
    // Each name in a store of its own, side by side.
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.stored.empty() ? c.name : c.stored);
        TempDir storeDir;
        const std::string store = storeDir.File("line.db");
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
    });
}

// Another program holds the store while a station runs, with six more
// devices coming: the SQLite file's write lock, PostgreSQL's table of
// records, or the row of its series (which leaves the records free). With
// one job the six wait for the running device's place; with as many as
// there are devices, for their records. A signal ends the store's waits:
// SIGTERM ends the station at once, SIGINT lets the running device end
// (where the records are held, its record waits for the store, in vain,
// for the store's bound); neither starts a waiting device, and each result
// says what became of its record.
TEST(StationStore, AStuckStoreHoldsNoSignal)
{
    const unsigned waiting = 6;
    enum class Held { WriteLock, RecordTable, SeriesRow };
    struct Case {
        const char* name;
        Held held;
        // --jobs; 0: as many as there are devices.
        unsigned jobs;
        int signal;
        // The running device's code and record; a waiting device's code.
        const char* firstCode;
        const char* firstRecord;
        const char* waitingCode;
    } const cases[] = {
        {"SQLite, SIGTERM", Held::WriteLock, 1, SIGTERM, "store-incomplete", "unfinished",
         "store-failed"},
        {"SQLite, SIGINT", Held::WriteLock, 1, SIGINT, "store-incomplete", "unfinished",
         "store-failed"},
        {"SQLite, all at once, SIGTERM", Held::WriteLock, 0, SIGTERM, "store-incomplete",
         "unfinished", "store-failed"},
        {"SQLite, all at once, SIGINT", Held::WriteLock, 0, SIGINT, "store-incomplete",
         "unfinished", "store-failed"},
        {"PostgreSQL, records, all at once, SIGTERM", Held::RecordTable, 0, SIGTERM,
         "store-incomplete", "unfinished", "store-failed"},
        {"PostgreSQL, records, all at once, SIGINT", Held::RecordTable, 0, SIGINT,
         "store-incomplete", "unfinished", "store-failed"},
        {"PostgreSQL, series, SIGTERM", Held::SeriesRow, 1, SIGTERM, "flashed", "flashed",
         "not-started"},
        {"PostgreSQL, series, SIGINT", Held::SeriesRow, 1, SIGINT, "flashed", "flashed",
         "not-started"},
    };
    std::unique_ptr<PostgresServer> server;
    if (PostgresServer::Installed()) {
        server.reset(new PostgresServer());
        ASSERT_TRUE(server->Started()) << server->Why();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool onPostgres = c.held != Held::WriteLock;
        const bool recordsFree = c.held == Held::SeriesRow;
        if (onPostgres && !server)
            continue;
        TempDir dir;
        // Three pages: the first device runs on while the store is taken
        // and the six come.
        const std::string hex = dir.Write("fw.hex", PlaceholderHex(3));
        const std::string store = onPostgres ? server->Url() : dir.File("line.db");
        ASSERT_EQ(mkdir(dir.File("line").c_str(), 0755), 0);
        Devices first(dir, "first", 1, {"--late", "300"});
        const std::string firstName = dir.File("line/first");
        ASSERT_EQ(symlink(first.names[0].c_str(), firstName.c_str()), 0);
        std::vector<std::string> options = {"--watch", dir.File("line")};
        if (c.jobs > 0)
            options.insert(options.end(), {"--jobs", std::to_string(c.jobs)});
        ChildProcess station;
        ASSERT_TRUE(station.Start(Station(store, hex, options), dir.Path()));
        JsonObject seen;
        do
            ASSERT_TRUE(seen.Parse(station.ReadOutputLine())) << "the station ended";
        while (seen["event"] != "numbered");
        // The first device has its number; now the store is held.
        CSqliteConnection sqlite;
        CPostgresConnection postgres;
        CSqlConnection& holder = onPostgres ? (CSqlConnection&)postgres : sqlite;
        ASSERT_TRUE(onPostgres ? postgres.Open(store.c_str()) : sqlite.Open(store.c_str()))
            << holder.Why();
        ASSERT_TRUE(holder.Begin()) << holder.Why();
        const char* hold = c.held == Held::SeriesRow ? "SELECT name FROM torvi_series FOR UPDATE"
                           : c.held == Held::RecordTable
                               ? "LOCK TABLE torvi_runs IN ACCESS EXCLUSIVE MODE"
                               : nullptr;
        ASSERT_TRUE(!hold || holder.Run(hold, {}, nullptr)) << holder.Why();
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
        // Its transfer ended: the station goes to the store for it. Where
        // the held rows leave its record free, the signal waits for its
        // result, so that it cannot cut that short.
        ASSERT_TRUE(first.emulators[0]->EndsAfterTheTransfer());
        std::string firstResult;
        while (recordsFree && !(seen["event"] == "result" && seen["device"] == firstName)) {
            firstResult = station.ReadOutputLine();
            ASSERT_TRUE(seen.Parse(firstResult)) << "the station ended";
        }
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
        std::vector<JsonObject> objects = JsonLines(firstResult + "\n" + run.out);
        JsonObject result = ResultOf(objects, firstName);
        EXPECT_EQ(result["code"], c.firstCode) << result["reason"];
        // What the store could not take is said on standard error too.
        const std::string unrecorded =
            "the store does not hold how " + firstName + " ended (" + c.firstCode + ")";
        EXPECT_EQ(run.err.find(unrecorded) != std::string::npos,
                  std::string(c.firstRecord) == "unfinished")
            << run.err;
        // Where the store can make records, the next device may have begun
        // before the stop came: it asks for its number once its boot loader
        // answers, takes none, and is sent no page.
        std::set<std::string> begun;
        for (const JsonObject& started : Events(objects, "started"))
            begun.insert(started["device"]);
        EXPECT_LE(begun.size(), 2u);
        for (unsigned i = 0; i < waiting; ++i) {
            JsonObject unstarted = ResultOf(objects, linked[i]);
            EXPECT_EQ(unstarted["serial"], "");
            EXPECT_FALSE(more.emulators[i]->EndsAfterTheTransfer(0)) << "never sent a page";
            if (begun.count(linked[i])) {
                EXPECT_TRUE(unstarted["code"] == "cancelled" || unstarted["code"] == "store-failed")
                    << unstarted["code"] << ": " << unstarted["reason"];
                continue;
            }
            EXPECT_EQ(unstarted["code"], c.waitingCode) << unstarted["reason"];
            EXPECT_EQ(unstarted["reason"].rfind("not started: the station was stopped", 0), 0u)
                << unstarted["reason"];
        }
        // The store holds the first device's record; a waiting device's
        // only where it could be made, cancelled.
        const std::string firstOutcome =
            "SELECT outcome FROM torvi_runs WHERE device = '" + firstName + "'";
        const std::string others =
            "SELECT count(*) FROM torvi_runs WHERE device <> '" + firstName + "'";
        if (onPostgres) {
            EXPECT_EQ(server->Query(firstOutcome), std::string(c.firstRecord) + "\n");
            EXPECT_EQ(server->Query(others + " AND device LIKE '" + dir.Path() + "/%'"),
                      std::to_string(recordsFree ? waiting : 0) + "\n");
            EXPECT_EQ(server->Query(others + " AND device LIKE '" + dir.Path() +
                                    "/%' AND serial IS NULL AND outcome <> 'flashed'"),
                      std::to_string(recordsFree ? waiting : 0) + "\n");
        } else {
            auto outcome = SqliteRows(store, firstOutcome.c_str());
            ASSERT_EQ(outcome.size(), 1u);
            EXPECT_EQ(outcome[0][0], c.firstRecord);
            EXPECT_EQ(SqliteRows(store, others.c_str())[0][0], "0");
        }
    }
}

// While the store keeps a device waiting for its record, the station's loop
// goes on: the running device's tries still reach standard output, before
// the waiting device has any result, and once the store is free again both
// are flashed, numbered in the order their boards answered.
TEST(StationStore, ProgressFlowsWhileTheStoreIsStuck)
{
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex(8));
    const std::string store = dir.File("line.db");
    ASSERT_EQ(mkdir(dir.File("line").c_str(), 0755), 0);
    Devices first(dir, "first", 1, {"--late", "500"});
    const std::string firstName = dir.File("line/first");
    ASSERT_EQ(symlink(first.names[0].c_str(), firstName.c_str()), 0);
    ChildProcess station;
    ASSERT_TRUE(station.Start(
        Station(store, hex, {"--watch", dir.File("line"), "--reply-timeout", "3"}), dir.Path()));
    std::vector<JsonObject> objects;
    auto next = [&station, &objects]() {
        JsonObject object;
        bool parsed = object.Parse(station.ReadOutputLine());
        if (parsed)
            objects.push_back(object);
        return parsed;
    };
    auto is = [&objects](const char* event, const std::string& device) {
        return objects.back()["event"] == event && objects.back()["device"] == device;
    };
    do
        ASSERT_TRUE(next()) << "the station ended";
    while (!is("numbered", firstName));
    CSqliteConnection holder;
    ASSERT_TRUE(holder.Open(store.c_str())) << holder.Why();
    ASSERT_TRUE(holder.Begin()) << holder.Why();
    Devices second(dir, "second", 1);
    const std::string secondName = dir.File("line/second");
    ASSERT_EQ(symlink(second.names[0].c_str(), secondName.c_str()), 0);
    do {
        ASSERT_TRUE(next()) << "the station ended";
        ASSERT_FALSE(is("result", secondName)) << objects.back()["reason"];
    } while (!is("queued", secondName));
    // Its record waits for the lock; the first device's tries go on.
    do {
        ASSERT_TRUE(next()) << "the station ended";
        ASSERT_FALSE(is("result", secondName)) << objects.back()["reason"];
        ASSERT_FALSE(is("result", firstName)) << "its record waits behind the other's";
    } while (!is("try", firstName));
    holder.Abandon();
    unsigned results = 0;
    while (results < 2) {
        ASSERT_TRUE(next()) << "the station ended";
        results += objects.back()["event"] == "result";
    }
    ASSERT_TRUE(station.SignalTaken(SIGINT));
    ProcessResult run = station.Wait();
    EXPECT_EQ(run.status, 0) << run.err;
    JsonObject firstResult = ResultOf(objects, firstName);
    JsonObject secondResult = ResultOf(objects, secondName);
    EXPECT_EQ(firstResult["code"], "flashed") << firstResult["reason"];
    EXPECT_EQ(secondResult["code"], "flashed") << secondResult["reason"];
    EXPECT_EQ(Serial(firstResult), 1000u);
    EXPECT_EQ(Serial(secondResult), 1001u);
    auto rows = SqliteRows(store, "SELECT outcome, serial FROM torvi_runs ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string> {"flashed", "1000"}));
    EXPECT_EQ(rows[1], (std::vector<std::string> {"flashed", "1001"}));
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

// The store's files changed under a running station, as a cleanup script,
// a restore or chattr would: the station gives no number and makes no
// record from them any more (its later boards fail, store-failed, with the
// file named), never dies of it, and ends with its summary. A second
// station started on the store then continues after the numbers given:
// no number is on two boards.
TEST(StationStore, StoreFilesChangedMidRunGiveNoNumberTwice)
{
    struct Case {
        const char* name;
        // What is done to the store `store`; false when it cannot be.
        std::function<bool(const std::string& store)> change;
        // The change the first station's reasons name, file and what: any
        // of these, since a second station makes again the files it finds
        // gone.
        std::vector<std::string> named;
        // Whether a second station starts on the store. Not on a -shm cut
        // short: it would make the -shm whole again, and rightly leave the
        // first station going.
        bool second;
        // Whether it needs the immutable flag, which not every file system
        // or user has.
        bool immutable = false;
    } const cases[] = {
        {"the -wal and -shm removed",
         [](const std::string& store) {
             return unlink((store + "-shm").c_str()) == 0 && unlink((store + "-wal").c_str()) == 0;
         },
         {"-wal was removed", "-wal was replaced by another file"},
         true},
        {"the file replaced by a copy",
         [](const std::string& store) {
             std::ofstream(store + ".copy", std::ios::binary) << TempDir::ReadFile(store);
             return rename((store + ".copy").c_str(), store.c_str()) == 0;
         },
         {" was replaced by another file"},
         true},
        {"the -shm cut short",
         [](const std::string& store) { return truncate((store + "-shm").c_str(), 0) == 0; },
         {"-shm was cut short"},
         false},
        // Last, as it is skipped where the files cannot be immutable.
        {"the files made immutable",
         [](const std::string& store) {
             return TempDir::SetImmutable(store, true) &&
                    TempDir::SetImmutable(store + "-wal", true) &&
                    TempDir::SetImmutable(store + "-shm", true);
         },
         {" was made immutable"},
         false,
         true},
    };
    bool immutable;
    {
        TempDir probing;
        immutable = TempDir::SetImmutable(probing.Write("probe", ""), true);
    }
    EachSideBySide(cases, [immutable](const Case& c) {
        if (c.immutable && !immutable)
            return;
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string hex = dir.Write("fw.hex", PlaceholderHex());
        const std::string store = dir.File("line.db");
        const unsigned boards = 4;
        Devices first(dir, "a", boards, {"--late", "300"});
        ChildProcess station;
        ASSERT_TRUE(
            station.Start(With(Station(store, hex, {"--jobs", "1"}), first.names), dir.Path()));
        std::string before;
        JsonObject seen;
        do {
            std::string line = station.ReadOutputLine();
            ASSERT_TRUE(seen.Parse(line)) << "the station ended";
            before += line + "\n";
        } while (seen["event"] != "numbered");
        ASSERT_TRUE(c.change(store)) << strerror(errno);
        ProcessResult second;
        Devices others(dir, "b", c.second ? 2 : 0);
        if (c.second)
            second = RunProcess(With(Station(store, hex, {}), others.names), dir.Path());
        ProcessResult run = station.Wait();
        EXPECT_EQ(run.status, 1) << run.err;

        // The first station's boards: one with a number of its own before
        // the change, then those that got none, said why.
        std::vector<JsonObject> objects = JsonLines(before + run.out);
        ASSERT_EQ(Events(objects, "summary").size(), 1u) << run.out;
        std::map<unsigned long long, std::string> numbered;
        std::set<std::string> refused;
        bool refusing = false;
        for (unsigned b = 0; b < boards; ++b) {
            const std::string& device = first.names[b];
            JsonObject result = ResultOf(objects, device);
            ASSERT_FALSE(result["code"].empty()) << device << run.out;
            if (!result["serial"].empty()) {
                EXPECT_TRUE(numbered.emplace(Serial(result), device).second) << result["serial"];
            }
            if (result["code"] != "store-failed") {
                EXPECT_FALSE(refusing) << device << " after a refused one: " << result["code"];
                continue;
            }
            refusing = true;
            EXPECT_EQ(result["serial"], "") << device;
            EXPECT_FALSE(first.emulators[b]->EndsAfterTheTransfer(0)) << "sent a page";
            EXPECT_TRUE(std::any_of(c.named.begin(), c.named.end(), [&](const std::string& named) {
                return result["reason"].find("the store's file " + store + named) !=
                       std::string::npos;
            })) << result["reason"];
            refused.insert(device);
        }
        EXPECT_GE(refused.size(), 1u);
        EXPECT_TRUE(refused.count(first.names[boards - 1]));

        // The second station's boards, and the store's records: each
        // number on one board at most.
        if (c.second) {
            EXPECT_TRUE(second.status == 0 || second.status == 2) << second.err;
            for (const std::string& device : others.names) {
                JsonObject result = ResultOf(JsonLines(second.out), device);
                if (second.status == 0) {
                    EXPECT_TRUE(numbered.emplace(Serial(result), device).second)
                        << "given twice: " << result["serial"];
                }
            }
            std::map<std::string, std::string> recorded;
            for (const auto& row : SqliteRows(store, "SELECT serial, device FROM torvi_runs"
                                                     " WHERE serial IS NOT NULL"))
                EXPECT_TRUE(recorded.emplace(row[0], row[1]).second) << row[0];
            for (const auto& board : numbered) {
                auto record = recorded.find(std::to_string(board.first));
                if (record != recorded.end()) {
                    EXPECT_EQ(record->second, board.second) << board.first;
                }
            }
        }
    });
    if (!immutable)
        GTEST_SKIP() << "the case of immutable files was skipped: files cannot be made "
                        "immutable here (root on a file system with chattr +i, such as ext4)";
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
    EXPECT_EQ(server->Query("SELECT count(serial) = count(DISTINCT serial) FROM torvi_runs"),
              "t\n");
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
    EachSideBySide(cases, [&](const Case& refused) {
        ProcessResult run = RunProcess(With(refused.command, one.names), "/");
        EXPECT_EQ(run.status, 2) << refused.why;
        EXPECT_EQ(run.out, "") << refused.why;
        EXPECT_NE(run.err.find(refused.why), std::string::npos) << run.err;
        // A URL's password is never shown.
        EXPECT_EQ(run.err.find(PostgresServer::PASSWORD), std::string::npos) << run.err;
    });
    EXPECT_EQ(server->Query("SELECT count(*) FROM torvi_runs"), "0\n");
}

// A role that may not write the store's tables is refused at the start,
// naming the right it lacks; one with the rights the docs give flashes.
TEST_F(PostgresStore, RefusesARoleThatCannotWrite)
{
    char why[600];
    ASSERT_TRUE(OpenStore(server->Url().c_str(), why, sizeof why)) << why;
    const char* const tables = "torvi_runs, torvi_series, torvi_schema";
    struct Case {
        const char* role;
        std::string grant;
        const char* why;
    } const cases[] = {
        {"reader", std::string("GRANT SELECT ON ") + tables + " TO reader",
         "its role \"reader\" has no INSERT right on the table torvi_series of the database "
         "\"postgres\""},
        {"stranger", "", "its role \"stranger\" has no SELECT right on the table torvi_schema"},
        {"writer", std::string("GRANT SELECT, INSERT, UPDATE ON ") + tables + " TO writer", ""},
    };
    auto passwordOf = [](const Case& c) { return std::string(c.role) + "-secret"; };
    // The roles one after the other: grants on the same tables at once
    // fail with "tuple concurrently updated".
    for (const Case& c : cases) {
        server->Query(std::string("CREATE ROLE ") + c.role + " LOGIN PASSWORD '" + passwordOf(c) +
                      "'");
        if (!c.grant.empty())
            server->Query(c.grant);
    }
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.role);
        const std::string password = passwordOf(c);
        Devices one(dir, c.role, 1);
        ProcessResult run =
            RunProcess(With(Station(server->Url(password, c.role), hex, {}), one.names), "/");
        EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
        if (*c.why == '\0') {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ResultOf(JsonLines(run.out), one.names[0])["outcome"], "flashed");
            return;
        }
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(std::string("the PostgreSQL store cannot be used: ") + c.why),
                  std::string::npos)
            << run.err;
    });
    EXPECT_EQ(server->Query("SELECT count(*) FROM torvi_runs"), "1\n");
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
    // Side by side on the one series: each board gets a number of its own,
    // the series' first ones in whichever order the boards answered.
    std::mutex numbering;
    std::set<std::string> numbers;
    EachSideBySide(cases, [&](const Case& reached) {
        SCOPED_TRACE(reached.name);
        Devices one(dir, std::string("one-") + reached.name, 1);
        std::vector<std::string> command = {"/usr/bin/env", "-u", "PGPASSWORD"};
        command.insert(command.end(), reached.environment.begin(), reached.environment.end());
        std::vector<std::string> station = With(Station(reached.url, hex, {}), one.names);
        command.insert(command.end(), station.begin(), station.end());
        ProcessResult run = RunProcess(command, "/");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::string number = ResultOf(JsonLines(run.out), one.names[0])["serial"];
        std::lock_guard<std::mutex> lock(numbering);
        EXPECT_TRUE(numbers.insert(number).second) << "given twice: " << number;
    });
    EXPECT_EQ(numbers, (std::set<std::string> {"1000", "1001", "1002", "1003"}));
    EXPECT_EQ(server->Query("SELECT count(*) FROM torvi_runs WHERE outcome = 'flashed'"),
              std::to_string(std::size(cases)) + "\n");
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
    EachSideBySide(cases, [&](const Case& tls) {
        SCOPED_TRACE(tls.name);
        Devices one(dir, tls.name, 1);
        ProcessResult run = RunProcess(With(Station(tls.url, hex, {}), one.names), "/");
        EXPECT_EQ(run.status, tls.status) << run.out << run.err;
        EXPECT_NE(run.err.find(tls.why), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(PostgresServer::PASSWORD), std::string::npos) << run.err;
        EXPECT_EQ(run.out.empty(), tls.status == 2) << run.out;
    });
    EXPECT_EQ(server.Query("SELECT count(*) FROM torvi_runs"), "1\n");
}

}  // namespace

namespace {

// One store of each kind, for the tests that hold for both: an SQLite file
// in the test's folder, or a database on a PostgreSQL server of its own.
struct Backend {
    const char* name;
    bool postgres;
};
const Backend BACKENDS[] = {{"SQLite", false}, {"PostgreSQL", true}};

struct StoreUnderTest {
    // As Make, and says on standard output why a backend is left out.
    bool MakeOrSay(const Backend& backend, const TempDir& dir)
    {
        std::string why;
        if (Make(backend, dir, why))
            return true;
        std::cout << backend.name << " left out: " << why << "\n";
        return false;
    }
    // The store as version 1 of the schema made it, with its content.
    ::testing::AssertionResult AsVersion1() const
    {
        std::unique_ptr<CSqlConnection> connection = Connect();
        if (version1::Make(*connection))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << connection->Why();
    }
    // False with a skip reason in `why` when the backend is not installed.
    bool Make(const Backend& backend, const TempDir& dir, std::string& why)
    {
        if (!backend.postgres) {
            where = dir.File("line.db");
            return true;
        }
        if (!PostgresServer::Installed()) {
            why = "PostgreSQL's server is not installed";
            return false;
        }
        server.reset(new PostgresServer());
        if (!server->Started()) {
            why = server->Why();
            return false;
        }
        where = server->Url();
        return true;
    }
    std::unique_ptr<CSqlConnection> Connect() const
    {
        if (server) {
            std::unique_ptr<CPostgresConnection> postgres(new CPostgresConnection());
            EXPECT_TRUE(postgres->Open(where.c_str())) << postgres->Why();
            return postgres;
        }
        std::unique_ptr<CSqliteConnection> sqlite(new CSqliteConnection());
        EXPECT_TRUE(sqlite->Open(where.c_str())) << sqlite->Why();
        return sqlite;
    }
    std::vector<std::string> Rows(const char* sql) const
    {
        std::unique_ptr<CSqlConnection> connection = Connect();
        return version1::Rows(*connection, sql);
    }
    std::unique_ptr<PostgresServer> server;
    std::string where;
};

std::vector<std::string> Sorted(std::vector<std::string> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

// A store that version 1 made, with its series and records, opened by a
// station of today: every record and series is kept as it was, the records
// get their host as their station, and the station goes on with the old
// series, whose layout it records; a station with another layout for that
// series is then refused before any device.
TEST(StoreSchema, AVersion1StoreIsMigratedWithEverythingKept)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    EachSideBySide(BACKENDS, [&](const Backend& backend) {
        SCOPED_TRACE(backend.name);
        TempDir dir;
        StoreUnderTest store;
        if (!store.MakeOrSay(backend, dir))
            return;
        ASSERT_TRUE(store.AsVersion1());
        std::vector<std::string> runs = store.Rows(version1::KEPT_RUNS);
        std::vector<std::string> series = store.Rows(version1::KEPT_SERIES);
        ASSERT_EQ(runs.size(), 4u);
        ASSERT_EQ(series.size(), 2u);

        const std::string hex = dir.Write("fw.hex", PlaceholderHex());
        Devices one(dir, "one", 1);
        ProcessResult run =
            RunProcess(With(Station(store.where, hex,
                                    {"--serial-series", "old-line", "--serial-first", "100"}),
                            one.names),
                       "/");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(ResultOf(JsonLines(run.out), one.names[0])["serial"], "104");

        EXPECT_EQ(store.Rows("SELECT version FROM torvi_schema"), std::vector<std::string> {"2"});
        std::vector<std::string> after = store.Rows(version1::KEPT_RUNS);
        ASSERT_EQ(after.size(), 5u);
        EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4), runs);
        EXPECT_EQ(store.Rows(version1::KEPT_SERIES),
                  (std::vector<std::string> {"old-line|100|199|105", series[1]}));
        EXPECT_EQ(store.Rows("SELECT station, tries_ck, tries_er, tries_silent,"
                             " coalesce(failed_page, -1), coalesce(phase, '-'), boot,"
                             " coalesce(boot_text, '-') FROM torvi_runs"
                             " WHERE serial IS NULL OR serial < 104 ORDER BY id"),
                  (std::vector<std::string> {
                      "bench-1|0|0|0|-1|-|not-checked|-", "bench-1|0|0|0|-1|-|not-checked|-",
                      "bench-2|0|0|0|-1|-|not-checked|-", "bench-2|0|0|0|-1|-|not-checked|-"}));
        EXPECT_EQ(Sorted(store.Rows("SELECT name, serial_format, serial_at FROM torvi_series")),
                  (std::vector<std::string> {"old-line|u32le|68", "spare||"}));

        // The old series is written as u32le at 0x44 from now on.
        struct Case {
            std::vector<std::string> options;
        } const others[] = {
            {{"--serial-format", "u32be"}},
            {{"--serial-at", "0x48"}},
            {{"--serial-format", "ascii:4"}},
        };
        for (const Case& other : others) {
            std::vector<std::string> options = {"--serial-series", "old-line", "--serial-first",
                                                "100"};
            options.insert(options.end(), other.options.begin(), other.options.end());
            ProcessResult refused =
                RunProcess(With(Station(store.where, hex, options), one.names), "/");
            EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
            EXPECT_EQ(refused.out, "");
            EXPECT_NE(refused.err.find("the series \"old-line\" in the store is written as u32le "
                                       "at 0x0044, not as"),
                      std::string::npos)
                << refused.err;
        }
        EXPECT_EQ(store.Rows("SELECT count(*) FROM torvi_runs"), std::vector<std::string> {"5"});
    });
}

// A store whose schema this program cannot be sure of is refused, exit 2,
// with nothing changed: a newer version, a schema table of two rows or
// none, a version that was never made.
TEST(StoreSchema, RefusesASchemaItDoesNotKnow)
{
    struct Case {
        const char* change;
        const char* why;
    } const cases[] = {
        {"UPDATE torvi_schema SET version = 3",
         "its schema is version 3, newer than this program's, version 2"},
        {"INSERT INTO torvi_schema (version) VALUES (2)",
         "its schema table torvi_schema holds 2 rows, where a store has exactly one"},
        {"DELETE FROM torvi_schema", "torvi_schema holds 0 rows"},
        {"UPDATE torvi_schema SET version = 0",
         "its schema version \"0\" is none that TORVI Flash ever made"},
    };
    // Every case on a store of its own, all side by side.
    EachSideBySide(BACKENDS, [&](const Backend& backend) {
        EachSideBySide(cases, [&](const Case& refused) {
            SCOPED_TRACE(std::string(backend.name) + ": " + refused.change);
            TempDir dir;
            StoreUnderTest store;
            if (!store.MakeOrSay(backend, dir))
                return;
            {
                std::unique_ptr<CSqlConnection> connection = store.Connect();
                ASSERT_TRUE(version1::Make(*connection)) << connection->Why();
                ASSERT_TRUE(connection->Run(refused.change, {}, nullptr)) << connection->Why();
            }
            std::vector<std::string> schema = store.Rows("SELECT version FROM torvi_schema");
            const std::string hex = dir.Write("fw.hex", PlaceholderHex());
            Devices one(dir, "one", 1);
            ProcessResult run = RunProcess(With(Station(store.where, hex, {}), one.names), "/");
            EXPECT_EQ(run.status, 2) << refused.change;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(refused.why), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("this station knows version"), std::string::npos) << run.err;
            EXPECT_EQ(store.Rows("SELECT version FROM torvi_schema"), schema);
            EXPECT_EQ(store.Rows("SELECT count(*) FROM torvi_runs"),
                      std::vector<std::string> {"4"});
        });
    });
}

// A store SQLite finds damaged is refused at the start, before any device:
// an index that no longer matches its table (which quick_check would not
// see), and a page overwritten.
TEST(StoreSchema, RefusesADamagedSqliteStore)
{
    struct Case {
        const char* name;
        std::function<bool(const std::string& store)> damage;
    } const cases[] = {
        {"an index redefined",
         [](const std::string& store) {
             CSqliteConnection connection;
             return connection.Open(store.c_str()) &&
                    connection.Run("PRAGMA writable_schema=ON", {}, nullptr) &&
                    connection.Run("UPDATE sqlite_master SET sql = 'CREATE INDEX torvi_runs_serial"
                                   " ON torvi_runs (started)' WHERE name = 'torvi_runs_serial'",
                                   {}, nullptr);
         }},
        {"its last page overwritten",
         [](const std::string& store) {
             std::string bytes = TempDir::ReadFile(store);
             if (bytes.size() < 8192)
                 return false;
             std::fill(bytes.end() - 4096, bytes.end(), '\x5A');
             std::ofstream(store, std::ios::binary) << bytes;
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string store = dir.File("line.db");
        {
            char why[600];
            std::unique_ptr<CRunStore> made = OpenStore(store.c_str(), why, sizeof why);
            ASSERT_TRUE(made) << why;
            CSqliteConnection connection;
            ASSERT_TRUE(connection.Open(store.c_str())) << connection.Why();
            ASSERT_TRUE(connection.Run(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                " INSERT INTO torvi_runs (host, device, serial, hex_path, hex_sha256, outcome,"
                " started) SELECT 'h', 'd', i, 'x.hex', 'x', 'flashed', 't' || i FROM n",
                {}, nullptr))
                << connection.Why();
        }
        ASSERT_TRUE(c.damage(store));
        const std::string hex = dir.Write("fw.hex", PlaceholderHex());
        ProcessResult run =
            RunProcess({STATION, "--json", "--store", store, hex, "/dev/null"}, dir.Path());
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("the store " + store +
                               " cannot be used: it fails SQLite's integrity check"),
                  std::string::npos)
            << run.err;
    }
}

// Eight stations started at once, on a store that does not exist yet and on
// one that version 1 made: all of them start, and each board gets a number
// of its own.
TEST(StoreSchema, EightStationsStartedAtOnceAllStart)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    const unsigned stations = 8, each = 2;
    struct Case {
        const Backend& backend;
        bool old;
    } const cases[] = {
        {BACKENDS[0], false},
        {BACKENDS[0], true},
        {BACKENDS[1], false},
        {BACKENDS[1], true},
    };
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(std::string(c.backend.name) + (c.old ? ", version 1" : ", new"));
        TempDir dir;
        StoreUnderTest store;
        if (!store.MakeOrSay(c.backend, dir))
            return;
        if (c.old) {
            ASSERT_TRUE(store.AsVersion1());
        } else if (!c.backend.postgres) {
            ASSERT_FALSE(dir.Exists("line.db"));
        }
        const std::string hex = dir.Write("fw.hex", PlaceholderHex());
        const std::string decode = SrecCatDeviceImage(hex, FRAMES);
        StationsAtOnce group;
        ASSERT_TRUE(group.Start(dir, store.where, hex, {}, stations, each, dir.Path()));
        std::vector<ProcessResult> runs = group.Wait();
        std::set<unsigned long long> numbers;
        ExpectEveryBoardNumberedOnce(runs, group, decode, numbers);
        EXPECT_EQ(numbers.size(), stations * each);
        EXPECT_EQ(store.Rows("SELECT version FROM torvi_schema"), std::vector<std::string> {"2"});
        EXPECT_EQ(store.Rows("SELECT count(*) FROM torvi_runs WHERE outcome = 'flashed'"
                             " AND serial >= 1000"),
                  std::vector<std::string> {std::to_string(stations * each)});
    });
}

namespace {

// Opens the store `where` in `count` processes released at the same moment;
// answers each one's failure, empty when it opened.
std::vector<std::string> OpenAtOnce(const std::string& where, unsigned count)
{
    int go[2];
    if (pipe(go) != 0)
        return {"no pipe"};
    std::vector<std::pair<pid_t, int>> children;
    for (unsigned i = 0; i < count; ++i) {
        int answer[2];
        if (pipe(answer) != 0)
            break;
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(3);
            close(go[1]);
            close(answer[0]);
            char byte;
            while (read(go[0], &byte, 1) > 0) {}
            char why[1024] = {};
            bool opened = OpenStore(where.c_str(), why, sizeof why) != nullptr;
            if (!opened && write(answer[1], why, strlen(why)) < 0)
                _exit(2);
            _exit(opened ? 0 : 1);
        }
        close(answer[1]);
        children.emplace_back(pid, answer[0]);
    }
    // Every child waits for the end of this pipe, and sees it at once.
    close(go[0]);
    close(go[1]);
    std::vector<std::string> failures;
    for (const auto& child : children) {
        std::string why;
        char bytes[512];
        ssize_t count;
        while ((count = read(child.second, bytes, sizeof bytes)) > 0)
            why.append(bytes, size_t(count));
        close(child.second);
        int status = 0;
        waitpid(child.first, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures.push_back(why.empty() ? "exit status " + std::to_string(status) : why);
    }
    return failures;
}

}  // namespace

// Stations that open a new store together each make it ready: one makes the
// schema (and for SQLite its WAL mode), the others wait for it; none finds
// it locked.
TEST(StoreSchema, StoresOpenedAtOnceOnANewStoreAllOpen)
{
    const unsigned stores = 12, trials = 10;
    for (const Backend& backend : BACKENDS) {
        SCOPED_TRACE(backend.name);
        TempDir dir;
        StoreUnderTest store;
        if (!store.MakeOrSay(backend, dir))
            continue;
        for (unsigned trial = 0; trial < trials; ++trial) {
            // A new file, or the server's database emptied.
            if (!backend.postgres)
                store.where = dir.File("line-" + std::to_string(trial) + ".db");
            else if (trial > 0) {
                ASSERT_EQ(store.server->Query("DROP TABLE torvi_runs, torvi_series, torvi_schema"),
                          "DROP TABLE\n");
            }
            EXPECT_EQ(OpenAtOnce(store.where, stores), std::vector<std::string> {})
                << "trial " << trial;
            EXPECT_EQ(store.Rows("SELECT version FROM torvi_schema"),
                      std::vector<std::string> {"2"});
            if (!backend.postgres) {
                EXPECT_EQ(store.Rows("PRAGMA journal_mode"), std::vector<std::string> {"wal"});
            }
        }
    }
}

// After real runs against faulty devices, each record says why, alike in the
// result record, the production log and the store: its tries by the
// device's reply, the page that failed, the phase it ended in, and the
// station it was flashed on.
TEST(StationStore, ARecordSaysWhyItsBoardFailed)
{
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    const std::string store = dir.File("line.db");
    const std::string log = dir.File("line.log");
    struct Case {
        std::vector<std::string> faults;
        const char* code;
        const char* phase;
        const char* tries;  // "CK ER silent"
        const char* failedPage;
    } const cases[] = {
        {{"--fault", "1:1:er", "--fault", "1:2:er"}, "page-failed", "flash", "0 2 0", "1"},
        {{"--fault", "0:1:ck", "--fault", "0:2:silent"}, "page-failed", "flash", "1 0 1", "0"},
        {{"--fault", "1:1:ck", "--fault", "2:1:er"}, "flashed", "done", "1 1 0", ""},
        {{}, "flashed", "done", "0 0 0", ""},
    };
    std::vector<std::unique_ptr<Devices>> devices;
    std::vector<std::string> names;
    for (const Case& one : cases) {
        devices.emplace_back(new Devices(dir, "d" + std::to_string(devices.size()), 1, one.faults));
        names.push_back(devices.back()->names[0]);
    }
    ProcessResult run = RunProcess(With(Station(store, hex,
                                                {"--tries", "2", "--reply-timeout", "1", "--log",
                                                 log, "--station", "bench \"A\""}),
                                        names),
                                   dir.Path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::vector<JsonObject> results = JsonLines(run.out);
    std::vector<JsonObject> logged = JsonLines(TempDir::ReadFile(log));
    for (size_t i = 0; i < names.size(); ++i) {
        const Case& one = cases[i];
        SCOPED_TRACE(one.code + std::string(" ") + one.tries);
        for (const JsonObject& record : {ResultOf(results, names[i]), ResultOf(logged, names[i])}) {
            EXPECT_EQ(record["code"], one.code) << record["reason"];
            EXPECT_EQ(record["station"], "bench \"A\"");
            EXPECT_EQ(record["phase"], one.phase);
            EXPECT_EQ(record["tries_ck"] + " " + record["tries_er"] + " " + record["tries_silent"],
                      one.tries);
            EXPECT_EQ(record["c"] + " " + record["v"] + " " + record["t"], one.tries);
            EXPECT_EQ(record["failed_page"], one.failedPage);
            EXPECT_EQ(record["boot"], "not-checked");
        }
        std::string serial = ResultOf(results, names[i])["serial"];
        ASSERT_FALSE(serial.empty());
        auto rows = SqliteRows(store, ("SELECT code, phase, tries_ck || ' ' || tries_er || ' ' ||"
                                       " tries_silent, coalesce(failed_page, ''), station, boot,"
                                       " boot_text IS NULL FROM torvi_runs WHERE serial = " +
                                       serial)
                                          .c_str());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0],
                  (std::vector<std::string> {one.code, one.phase, one.tries, one.failedPage,
                                             "bench \"A\"", "not-checked", "1"}));
    }
}

// A number only for a board that answered: a board whose boot loader never
// answers gets a record without a number, and the next board gets the
// series' first number; a board that answers when the series has no number
// left is sent no page.
TEST(StationStore, ANumberOnlyForABoardThatAnswered)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    const std::string hex = dir.Write("fw.hex", PlaceholderHex());
    const std::string decode = SrecCatDeviceImage(hex, FRAMES);
    const std::string store = dir.File("line.db");
    // Meanwhile, in a store of its own: a series of one number, and two
    // boards that answer.
    Devices two(dir, "two", 2);
    ChildProcess usingUp;
    ASSERT_TRUE(usingUp.Start(With(Station(dir.File("one.db"), hex,
                                           {"--jobs", "1", "--serial-series", "one",
                                            "--serial-first", "1", "--serial-last", "1"}),
                                   two.names),
                              dir.Path()));
    Devices silent(dir, "silent", 1, {"--never-answer"});
    Devices good(dir, "good", 1);
    ProcessResult run =
        RunProcess(With(Station(store, hex, {"--jobs", "1", "--connect-timeout", "1"}),
                        {silent.names[0], good.names[0]}),
                   dir.Path());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::vector<JsonObject> objects = JsonLines(run.out);
    JsonObject unanswered = ResultOf(objects, silent.names[0]);
    EXPECT_EQ(unanswered["code"], "no-connect") << run.out;
    EXPECT_EQ(unanswered["phase"], "connect");
    EXPECT_EQ(unanswered["serial"], "");
    JsonObject flashed = ResultOf(objects, good.names[0]);
    ASSERT_EQ(flashed["code"], "flashed") << run.out;
    EXPECT_EQ(flashed["serial"], "1000");
    std::vector<JsonObject> numbered = Events(objects, "numbered");
    ASSERT_EQ(numbered.size(), 1u);
    EXPECT_EQ(numbered[0]["device"], good.names[0]);
    EXPECT_EQ(numbered[0]["serial"], "1000");
    ASSERT_TRUE(good.emulators[0]->EndsAfterTheTransfer());
    EXPECT_TRUE(TempDir::ReadFile(good.images[0]) == Expected(decode, 1000));
    EXPECT_EQ(SqliteRows(store, "SELECT device, coalesce(serial, '-'), code FROM torvi_runs"
                                " ORDER BY id"),
              (std::vector<std::vector<std::string>> {{silent.names[0], "-", "no-connect"},
                                                      {good.names[0], "1000", "flashed"}}));

    ProcessResult usedUp = usingUp.Wait();
    EXPECT_EQ(usedUp.status, 1) << usedUp.out << usedUp.err;
    objects = JsonLines(usedUp.out);
    EXPECT_EQ(ResultOf(objects, two.names[0])["serial"], "1");
    JsonObject refused = ResultOf(objects, two.names[1]);
    EXPECT_EQ(refused["code"], "series-used-up") << usedUp.out;
    EXPECT_EQ(refused["serial"], "");
    EXPECT_NE(refused["reason"].find("the series \"one\" is used up"), std::string::npos)
        << refused["reason"];
    EXPECT_EQ(refused["pages"], "0");
    for (const JsonObject& page : Events(objects, "page"))
        EXPECT_NE(page["device"], two.names[1]) << "a page was sent to a board without a number";
}

// Stations started at once on a series kept from version 1, which has no
// layout yet, half of them writing its numbers otherwise: the layout of
// whichever comes first is the series', and every station of the other
// layout is refused before any device.
TEST(StoreSchema, StationsAtOnceWithTwoLayoutsForAnOldSeriesAgreeOnOne)
{
    const unsigned each = 4;
    EachSideBySide(BACKENDS, [&](const Backend& backend) {
        SCOPED_TRACE(backend.name);
        TempDir dir;
        StoreUnderTest store;
        if (!store.MakeOrSay(backend, dir))
            return;
        ASSERT_TRUE(store.AsVersion1());
        const std::string hex = dir.Write("fw.hex", PlaceholderHex());
        std::vector<std::string> old = {"--serial-series", "old-line", "--serial-first", "100"};
        std::vector<std::string> other = old;
        other.insert(other.end(), {"--serial-format", "u32be"});
        StationsAtOnce group;
        ASSERT_TRUE(group.Start(dir, store.where, hex, old, each, 1, dir.Path()));
        ASSERT_TRUE(group.Start(dir, store.where, hex, other, each, 1, dir.Path()));
        std::vector<ProcessResult> runs = group.Wait();
        std::vector<std::string> layout =
            store.Rows("SELECT serial_format FROM torvi_series WHERE name = 'old-line'");
        ASSERT_EQ(layout.size(), 1u);
        bool littleWon = layout[0] == "u32le";
        EXPECT_TRUE(littleWon || layout[0] == "u32be") << layout[0];
        for (size_t s = 0; s < runs.size(); ++s) {
            bool won = (s < each) == littleWon;
            EXPECT_EQ(runs[s].status, won ? 0 : 2) << runs[s].out << runs[s].err;
            if (!won) {
                EXPECT_EQ(runs[s].out, "");
                EXPECT_NE(runs[s].err.find("in the store is written as " + layout[0]),
                          std::string::npos)
                    << runs[s].err;
            }
        }
        EXPECT_EQ(store.Rows("SELECT count(*) FROM torvi_runs WHERE serial >= 104"),
                  std::vector<std::string> {std::to_string(each)});
    });
}
