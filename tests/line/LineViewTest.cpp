// torvi-line's JSON API and CSV against stores that real station runs
// filled, on SQLite and on the test's own PostgreSQL server; what it
// refuses; its bounds on requests and clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "LineRig.h"
#include "SideBySide.h"
#include "StoreVersion1.h"
#include "store/SqliteConnection.h"

namespace {

std::string HostName()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The local day and hour of a UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ", by the C
// library's own conversion.
struct tm Local(const std::string& utc)
{
    struct tm parsed = {};
    strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed);
    time_t moment = timegm(&parsed);
    struct tm local;
    localtime_r(&moment, &local);
    return local;
}

std::string DayOf(const std::string& utc)
{
    struct tm local = Local(utc);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

std::string Today()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

// Every byte but letters and digits as %XX, for a query.
std::string Escaped(const std::string& text)
{
    std::string escaped;
    for (unsigned char c : text) {
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        escaped += isalnum(c) ? std::string(1, char(c)) : std::string(hex);
    }
    return escaped;
}

// The CSV as Python's csv module reads it: a JSON array of rows.
Json CsvRows(const std::string& csv)
{
    ProcessResult parsed =
        RunProcess({"/usr/bin/python3", "-c",
                    "import csv, io, json, sys; print(json.dumps(list(csv.reader(io.StringIO("
                    "sys.stdin.read(), newline='')))))"},
                   "/", csv);
    return Json::parse(parsed.out, nullptr, false);
}

// A request as bytes on a connection of its own; the status of the answer,
// 0 when none came.
int RawStatus(int port, const std::string& request)
{
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(socket);
        return 0;
    }
    send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while (answer.find("\r\n") == std::string::npos &&
           (got = recv(socket, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, size_t(got));
    close(socket);
    int status = 0;
    sscanf(answer.c_str(), "HTTP/1.%*d %d", &status);
    return status;
}

// Runs `check` on a store of each kind, side by side: a SQLite file, and a
// database of the test's own PostgreSQL server where that is installed.
// Each has its own folder, station run and view. Without PostgreSQL's
// server, the test says that it ran on SQLite only.
template <typename Check> void OnEachStore(const Check& check)
{
    struct Kind {
        const char* name;
        bool postgres;
    };
    std::vector<Kind> kinds = {{"Sqlite", false}};
    const bool postgres = PostgresServer::Installed();
    if (postgres)
        kinds.push_back({"Postgres", true});
    EachSideBySide(kinds, [&check](const Kind& kind) {
        SCOPED_TRACE(kind.name);
        LineStoreRig store(kind.postgres);
        ASSERT_FALSE(store.Where().empty()) << store.Why();
        check(store);
    });
    if (!postgres)
        GTEST_SKIP() << "PostgreSQL's server is not installed: the test ran on SQLite only";
}

// The day's counts, hours and failures are the station's own results.
TEST(LineApi, SummaryIsTheDayOfTheStationsResults)
{
    OnEachStore([](const LineStoreRig& store) {
        StationFill fill(store, "a-");
        ASSERT_EQ(fill.results.size(), StationFill::FLASHED + StationFill::FAILED) << fill.run.out;
        LineView view(store.Where());
        ASSERT_FALSE(view.Url().empty());
        // Without a day, today's; the records' own day is asked for below, so
        // that a test across midnight holds too.
        std::string before = Today();
        Json today = view.GetJson("/api/summary");
        ASSERT_TRUE(today.is_object());
        EXPECT_TRUE(today["day"] == before || today["day"] == Today()) << today["day"];
        // When the store was read, in the day's zone, for the page to show.
        const std::string read = today["read"].is_string() ? today["read"].get<std::string>() : "";
        EXPECT_TRUE(read.size() == 19 &&
                    (read.compare(0, 10, before) == 0 || read.compare(0, 10, Today()) == 0))
            << read;
        Json summary = view.GetJson("/api/summary?day=" + DayOf(fill.results[0]["started"]));
        ASSERT_TRUE(summary.is_object());
        ASSERT_EQ(summary["stations"].size(), 1u) << summary.dump();
        const Json& station = summary["stations"][0];
        EXPECT_EQ(station["station"], HostName());
        EXPECT_EQ(station["flashed"], StationFill::FLASHED);
        EXPECT_EQ(station["failed"], StationFill::FAILED);
        EXPECT_EQ(station["cancelled"], 0);
        EXPECT_EQ(station["unfinished"], 0);

        std::map<int, int> hours;
        std::map<std::string, std::vector<std::string>> reasons;
        for (const JsonObject& result : fill.results) {
            hours[Local(result["started"]).tm_hour] += 1;
            if (result["outcome"] == "failed")
                reasons[result["code"]].push_back(result["reason"]);
        }
        ASSERT_EQ(summary["hours"].size(), 24u);
        for (const Json& hour : summary["hours"]) {
            int total = hour["flashed"].get<int>() + hour["failed"].get<int>() +
                        hour["cancelled"].get<int>() + hour["unfinished"].get<int>();
            EXPECT_EQ(total, hours[hour["hour"].get<int>()]) << hour.dump();
        }
        ASSERT_EQ(summary["failures"].size(), reasons.size()) << summary["failures"].dump();
        for (const Json& failure : summary["failures"]) {
            const std::vector<std::string>& expected = reasons[failure["code"]];
            EXPECT_EQ(failure["count"], expected.size());
            ASSERT_EQ(failure["latest"].size(), expected.size());
            EXPECT_EQ(failure["latest"][0]["reason"], expected[0]);
        }
        // A day without records is a day of zeros, not an error.
        Json empty = view.GetJson("/api/summary?day=2001-02-03");
        ASSERT_TRUE(empty.is_object());
        EXPECT_EQ(empty["day"], "2001-02-03");
        EXPECT_TRUE(empty["stations"].empty());
        EXPECT_EQ(empty["hours"].size(), 24u);
    });
}

// Each board found by its number and by its device, as the station
// recorded it; the day's records in full, as JSON and as CSV.
TEST(LineApi, RecordsByNumberDeviceAndDay)
{
    OnEachStore([](const LineStoreRig& store) {
        StationFill fill(store, "b-");
        ASSERT_EQ(fill.results.size(), StationFill::FLASHED + StationFill::FAILED) << fill.run.out;
        LineView view(store.Where());
        unsigned numbered = 0;
        for (const JsonObject& result : fill.results) {
            if (!result.Has("serial"))
                continue;
            ++numbered;
            Json records = view.GetJson("/api/runs?serial=" + result["serial"]);
            ASSERT_EQ(records.size(), 1u) << result["serial"];
            const Json& record = records[0];
            EXPECT_EQ(record["device"], result["device"]);
            EXPECT_EQ(record["outcome"], result["outcome"]);
            EXPECT_EQ(record["code"], result["code"]);
            EXPECT_EQ(record["station"], HostName());
            EXPECT_EQ(record["series"], "line-1");
            EXPECT_EQ(record["started"], result["started"]);
            EXPECT_EQ(record["image_sha256"], result["image_sha256"]);
            EXPECT_EQ(record["serial"].get<unsigned long long>(), std::stoull(result["serial"]));
            EXPECT_EQ(record["tries_ck"].get<long long>(), std::stoll(result["tries_ck"]));
            EXPECT_EQ(record["boot"], result["boot"]);
        }
        EXPECT_GE(numbered, StationFill::FLASHED);

        Json hostile = view.GetJson("/api/runs?device=" + Escaped(HOSTILE_NAME));
        ASSERT_EQ(hostile.size(), 1u);
        EXPECT_EQ(hostile[0]["device"], store.Dir().File("b-" + HOSTILE_NAME));
        EXPECT_EQ(hostile[0]["outcome"], "flashed");

        std::string started = DayOf(fill.results[0]["started"]);
        Json day = view.GetJson("/api/runs?day=" + started);
        ASSERT_EQ(day.size(), fill.results.size());
        httplib::Result csv = view.Get("/runs.csv?day=" + started);
        ASSERT_TRUE(csv);
        EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
        Json rows = CsvRows(csv->body);
        ASSERT_EQ(rows.size(), day.size() + 1) << csv->body;
        const Json& names = rows[0];
        size_t device = 0;
        while (device < names.size() && names[device] != "device")
            ++device;
        ASSERT_LT(device, names.size());
        std::vector<std::string> devices;
        for (size_t i = 1; i < rows.size(); ++i)
            devices.push_back(rows[i][device]);
        // What a spreadsheet would take for a formula comes led by a quote mark.
        EXPECT_EQ(std::count(devices.begin(), devices.end(), "'" + FORMULA_NAME), 1) << csv->body;
        EXPECT_EQ(std::count(devices.begin(), devices.end(), store.Dir().File("b-" + HOSTILE_NAME)),
                  1);
    });
}

// The columns of version 2 are read as the store holds them: station names,
// tries by kind, the failed page and the boot check, set here to values of
// their own on the records a station made; a station without a name of its
// own is its host.
TEST(LineApi, ReadsTheNewerColumnsOfVersionTwo)
{
    OnEachStore([](const LineStoreRig& store) {
        StationFill fill(store, "c-");
        ASSERT_FALSE(fill.results.empty()) << fill.run.out;
        const char* changes[] = {
            "UPDATE torvi_runs SET station = 'line-A', tries_er = 2, failed_page = 0, phase = "
            "'flash'"
            " WHERE code = 'page-failed'",
            "UPDATE torvi_runs SET station = 'line-B', boot = 'heard', boot_text = '<b>ready</b>'"
            " WHERE outcome = 'flashed'",
        };
        for (const char* statement : changes)
            store.Query(statement);
        LineView view(store.Where());
        std::string started = DayOf(fill.results[0]["started"]);
        Json summary = view.GetJson("/api/summary?day=" + started);
        ASSERT_TRUE(summary.is_object());
        std::map<std::string, Json> stations;
        for (const Json& station : summary["stations"])
            stations[station["station"]] = station;
        ASSERT_EQ(stations.size(), 3u) << summary.dump();
        EXPECT_EQ(stations["line-A"]["failed"], 1);
        EXPECT_EQ(stations["line-B"]["flashed"], StationFill::FLASHED);
        EXPECT_EQ(stations[HostName()]["failed"], 1);
        Json records = view.GetJson("/api/runs?day=" + started);
        unsigned seen = 0;
        for (const Json& record : records) {
            if (record["code"] == "page-failed") {
                ++seen;
                EXPECT_EQ(record["tries_er"], 2);
                EXPECT_EQ(record["failed_page"], 0);
                EXPECT_EQ(record["phase"], "flash");
                EXPECT_EQ(record["boot"], "not-checked");
            } else if (record["outcome"] == "flashed") {
                ++seen;
                EXPECT_EQ(record["boot_text"], "<b>ready</b>");
                EXPECT_TRUE(record["failed_page"].is_null());
                EXPECT_EQ(record["tries_ck"], 0);
            }
        }
        EXPECT_EQ(seen, StationFill::FLASHED + 1);
    });
}

// The role that the docs give the view on PostgreSQL can only read, and
// that is enough for every request.
TEST(LinePostgres, ServesWithARoleThatCanOnlyRead)
{
    if (!PostgresServer::Installed())
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    LineStoreRig store(true);
    ASSERT_FALSE(store.Where().empty()) << store.Why();
    StationFill fill(store, "r-");
    ASSERT_FALSE(fill.results.empty()) << fill.run.out;
    for (const char* statement :
         {"CREATE ROLE line_view LOGIN PASSWORD 'view-secret'",
          "GRANT CONNECT ON DATABASE postgres TO line_view",
          "GRANT USAGE ON SCHEMA public TO line_view",
          "GRANT SELECT ON torvi_schema, torvi_series, torvi_runs TO line_view"})
        store.Query(statement);
    std::string url = store.Where();
    std::string owner = std::string(PostgresServer::USER) + ":" + PostgresServer::PASSWORD + "@";
    ASSERT_NE(url.find(owner), std::string::npos);
    url.replace(url.find(owner), owner.size(), "line_view:view-secret@");
    LineView view(url);
    ASSERT_FALSE(view.Url().empty());
    std::string day = DayOf(fill.results[0]["started"]);
    Json summary = view.GetJson("/api/summary?day=" + day);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["records"], fill.results.size());
    EXPECT_EQ(view.GetJson("/api/runs?serial=1000").size(), 1u);
    size_t paths = std::count_if(fill.results.begin(), fill.results.end(), [](const JsonObject& r) {
        return r["device"].find('/') != std::string::npos;
    });
    EXPECT_EQ(view.GetJson("/api/runs?device=%2F").size(), paths);
    EXPECT_EQ(view.Stop().status, 0);
}

// A board being flashed is unfinished, and listed, until its run ends. The
// station is held (SIGSTOP) once its first page is under way: its worker
// goes on, but the record cannot be completed before the view is asked.
TEST(LineApi, ABoardBeingFlashedIsListedUntilItsRunEnds)
{
    OnEachStore([](const LineStoreRig& store) {
        StationFill fill(store, "d-");
        ASSERT_FALSE(fill.results.empty()) << fill.run.out;
        std::string day = DayOf(fill.results[0]["started"]);
        LineView view(store.Where());
        Emulator device({});
        ChildProcess station;
        ASSERT_TRUE(station.Start({TORVI_STATION_PATH, "--json", "--store", store.Where(),
                                   store.Dir().Write("more.hex", PagesHex(1)), device.Device()},
                                  store.Dir().Path()));
        JsonObject event;
        do {
            std::string line = station.ReadOutputLine();
            ASSERT_FALSE(line.empty()) << "the station ended before its first page";
            event.Parse(line);
        } while (event["event"] != "page");
        ASSERT_TRUE(station.SignalTaken(SIGSTOP));
        Json during = view.GetJson("/api/summary?day=" + day);
        station.Signal(SIGCONT);
        ASSERT_TRUE(during.is_object());
        ASSERT_EQ(during["unfinished"].size(), 1u) << during.dump();
        EXPECT_EQ(during["unfinished"][0]["device"], device.Device());
        EXPECT_EQ(during["stations"][0]["unfinished"], 1);
        ProcessResult run = station.Wait();
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::string started = ResultOf(JsonLines(run.out), device.Device())["started"];
        Json after = view.GetJson("/api/summary?day=" + DayOf(started));
        ASSERT_TRUE(after.is_object());
        EXPECT_TRUE(after["unfinished"].empty()) << after.dump();
        EXPECT_EQ(after["stations"][0]["flashed"], StationFill::FLASHED + 1);
    });
}

// A store with one record: a station's run on a device that is not there.
std::string OneRecordStore(const TempDir& dir)
{
    std::string store = dir.File("line.db");
    RunProcess({TORVI_STATION_PATH, "--store", store, dir.Write("fw.hex", ThreePageHex()),
                dir.File("ttyNONE")},
               dir.Path());
    return store;
}

// What torvi-line answers to what it does not serve.
TEST(LineRequests, RefusedWithTheirStatus)
{
    TempDir dir;
    LineView view(OneRecordStore(dir));
    ASSERT_FALSE(view.Url().empty());
    const std::string host = "Host: 127.0.0.1\r\nConnection: close\r\n";
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"GET /api/summary HTTP/1.1\r\n" + host + "\r\n", 200},
        {"HEAD / HTTP/1.1\r\n" + host + "\r\n", 200},
        {"POST /api/summary HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 405},
        {"DELETE /api/runs?day=2027-01-01 HTTP/1.1\r\n" + host + "\r\n", 405},
        {"PUT /runs.csv HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\nx", 405},
        {"OPTIONS / HTTP/1.1\r\n" + host + "\r\n", 405},
        {"GET /api/summary HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 413},
        {"GET /api/summary?day=2027-02-30 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /api/summary?day=today HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /runs.csv?day=2027-1-1 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /api/runs HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /api/runs?serial=12x HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /api/runs?serial=99999999999999999999 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /api/runs?serial=1&day=2027-01-01 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /api/runs?device= HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /api/runs?device=" + std::string(300, 'x') + " HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /nothing HTTP/1.1\r\n" + host + "\r\n", 404},
        {"GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        // A name of another site that points here (DNS rebinding).
        {"GET /api/summary HTTP/1.1\r\nHost: line.example.com\r\nConnection: close\r\n\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nConnection: close\r\n\r\n", 200},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n", 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RawStatus(view.Port(), c.request), c.status) << c.request.substr(0, 80);
}

// The page and its files come with the policy that lets it load nothing of
// another site.
TEST(LineRequests, PageFilesCarryTheirPolicy)
{
    TempDir dir;
    LineView view(OneRecordStore(dir));
    for (const char* path : {"/", "/line.js", "/line.css", "/api/summary"}) {
        httplib::Result result = view.Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 200) << path;
        EXPECT_EQ(
            result->get_header_value("Content-Security-Policy").rfind("default-src 'self'", 0), 0u)
            << path;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    }
}

// Clients that open a connection and send half a request, twice as many as
// the server has threads: each is closed by the server's read timeout
// (its bounds of an idle connection shortened for the test to 1 s of
// their 5), and a whole request meanwhile is answered.
TEST(LineRequests, IdleClientsHoldUpNoOther)
{
    TempDir dir;
    TestVariable shortIdle("TORVI_TEST_LINE_IDLE_SECONDS", "1");
    LineView view(OneRecordStore(dir));
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i) {
        int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(view.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        const char half[] = "GET /api/summary HTTP/1.1\r\nHost: 127";
        send(socket, half, sizeof half - 1, MSG_NOSIGNAL);
        idle.push_back(socket);
    }
    httplib::Result answered = view.Get("/api/summary");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    // Each ends from the server's side, with or without an answer.
    for (int socket : idle) {
        char buffer[512];
        ssize_t got;
        while ((got = recv(socket, buffer, sizeof buffer, 0)) > 0) {}
        EXPECT_EQ(got, 0);
        close(socket);
    }
}

// What ends torvi-line before it serves, with exit status 2; a store that
// is not there is not made.
TEST(LineProgram, RefusesWhatItCannotServe)
{
    TempDir dir;
    std::string store = OneRecordStore(dir);
    std::string newer = dir.File("newer.db");
    RunProcess({"/bin/cp", store, newer}, "/");
    RunProcess({"/usr/bin/sqlite3", newer, "UPDATE torvi_schema SET version = 3"}, "/");
    std::string other = dir.Write("other.txt", "no database\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"--store", dir.File("missing.db")}, "cannot be read"},
        {{"--store", newer}, "its schema is version 3; torvi-line reads versions 1 to 2"},
        {{"--store", other}, "cannot be read"},
        {{}, "no --store"},
        {{"--store", store, "--listen", "8080"}, "--listen wants HOST:PORT"},
        {{"--store", store, "--listen", "127.0.0.1:65536"}, "--listen wants HOST:PORT"},
        {{"--store", store, "--listen", "no.such.host.invalid:0"}, "cannot listen on"},
        {{"--store", store, "--bogus"}, "unknown argument"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {TORVI_LINE_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ProcessResult run = RunProcess(command, dir.Path());
        EXPECT_EQ(run.status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_FALSE(dir.Exists("missing.db"));
}

// Told to listen beyond loopback, it says so, and serves any host name.
TEST(LineProgram, SaysWhenItListensBeyondLoopback)
{
    TempDir dir;
    ChildProcess line;
    ASSERT_TRUE(line.Start(
        {TORVI_LINE_PATH, "--store", OneRecordStore(dir), "--listen", "0.0.0.0:0"}, "/"));
    std::string url = line.ReadOutputLine();
    EXPECT_EQ(url.rfind("http://0.0.0.0:", 0), 0u) << url;
    int port = atoi(url.c_str() + url.rfind(':') + 1);
    EXPECT_EQ(
        RawStatus(port, "GET / HTTP/1.1\r\nHost: line.example.com\r\nConnection: close\r\n\r\n"),
        200);
    line.Signal(SIGTERM);
    ProcessResult run = line.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("not on loopback only"), std::string::npos) << run.err;
}

// A store of version 1, which no station of today's has migrated yet, is
// read as it is: its host is its station, and the newer columns are
// unknown.
TEST(LineProgram, ReadsAStoreOfVersionOne)
{
    TempDir dir;
    std::string store = dir.File("old.db");
    {
        CSqliteConnection connection;
        ASSERT_TRUE(connection.Open(store.c_str())) << connection.Why();
        ASSERT_TRUE(version1::Make(connection)) << connection.Why();
    }
    LineView view(store);
    Json records = view.GetJson("/api/runs?serial=101");
    ASSERT_EQ(records.size(), 1u) << records.dump();
    EXPECT_EQ(records[0]["station"], "bench-1");
    EXPECT_EQ(records[0]["code"], "page-failed");
    EXPECT_TRUE(records[0]["tries_ck"].is_null());
    EXPECT_TRUE(records[0]["failed_page"].is_null());
    EXPECT_TRUE(records[0]["boot"].is_null());
    Json summary = view.GetJson("/api/summary?day=" + DayOf("2026-12-20T08:00:00.000Z"));
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["stations"].size(), 2u) << summary.dump();
    EXPECT_EQ(view.Stop().status, 0);
}

// Reading changes nothing of the store: its file and its log stay as the
// station left them.
TEST(LineProgram, LeavesTheStoreAsItWas)
{
    TempDir dir;
    std::string store = OneRecordStore(dir);
    std::string before = dir.Read("line.db") + dir.Read("line.db-wal");
    {
        LineView view(store);
        ASSERT_TRUE(view.GetJson("/api/summary").is_object());
        ASSERT_TRUE(view.GetJson("/api/runs?day=2027-01-03").is_array());
        EXPECT_EQ(view.Stop().status, 0);
    }
    EXPECT_TRUE(dir.Read("line.db") + dir.Read("line.db-wal") == before);
}

}  // namespace
