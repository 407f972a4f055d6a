// The line's web view as its tests run it: a store on SQLite or on the
// test's own PostgreSQL server, filled by a real torvi-station against
// torvi-sim emulators, and torvi-line serving it on a port the kernel
// chose.
#ifndef TORVI_TEST_LINE_RIG_H
#define TORVI_TEST_LINE_RIG_H

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "HexWriter.h"
#include "PostgresServer.h"
#include "Process.h"
#include "StationRun.h"
#include "TempDir.h"

using Json = nlohmann::json;

// A device name that a page would run if it took it for markup.
const std::string HOSTILE_NAME = "tty<img src=x onerror=alert(1)>";

// The store of a test: a file in its folder, or a database of its server.
class LineStoreRig {
public:
    explicit LineStoreRig(bool postgres)
    {
        if (!postgres) {
            m_Where = m_Dir.File("line.db");
            return;
        }
        m_Server.reset(new PostgresServer());
        if (m_Server->Started())
            m_Where = m_Server->Url();
    }
    // Empty when the store cannot be had (no PostgreSQL); Why() says why.
    const std::string& Where() const { return m_Where; }
    std::string Why() const { return m_Server ? m_Server->Why() : ""; }
    const TempDir& Dir() const { return m_Dir; }
    // The statement run on the store by its own client (sqlite3 or psql).
    std::string Query(const std::string& sql) const
    {
        if (m_Server)
            return m_Server->Query(sql);
        return RunProcess({"/usr/bin/sqlite3", m_Where, sql}, "/").out;
    }

private:
    TempDir m_Dir;
    std::unique_ptr<PostgresServer> m_Server;
    std::string m_Where;
};

// A device name that a spreadsheet would run as a formula.
const std::string FORMULA_NAME = "=HYPERLINK(1)";

// One run of torvi-station into the store, with serial numbers from 1000,
// of an image of one page (the view shows the records, not the pages): two
// boards that flash, one whose device has a hostile name and one named as a
// formula (relative to the station's folder), one that refuses its first
// page, and a device that does not exist.
struct StationFill {
    static constexpr unsigned FLASHED = 4, FAILED = 2;

    StationFill(const LineStoreRig& store, const std::string& prefix)
    {
        const TempDir& dir = store.Dir();
        std::string hex = dir.Write(prefix + "fw.hex", PlaceholderFirmwareHex(1, 0x24, 8));
        std::vector<std::string> devices;
        for (int i = 0; i < 2; ++i) {
            emulators.emplace_back(new Emulator({}));
            devices.push_back(emulators.back()->Device());
        }
        std::string hostile = dir.File(prefix + HOSTILE_NAME);
        emulators.emplace_back(new Emulator({"--link", hostile}));
        devices.push_back(hostile);
        emulators.emplace_back(new Emulator({"--link", dir.File(FORMULA_NAME)}));
        devices.push_back(FORMULA_NAME);
        emulators.emplace_back(new Emulator({"--fault", "0:1:er", "--fault", "0:2:er"}));
        devices.push_back(emulators.back()->Device());
        devices.push_back(dir.File(prefix + "ttyNONE"));
        std::vector<std::string> command = {TORVI_STATION_PATH,
                                            "--json",
                                            "--tries",
                                            "2",
                                            "--connect-timeout",
                                            "5",
                                            "--store",
                                            store.Where(),
                                            "--serial-at",
                                            "0x24",
                                            "--serial-series",
                                            "line-1",
                                            "--serial-first",
                                            "1000",
                                            hex};
        command.insert(command.end(), devices.begin(), devices.end());
        run = RunProcess(command, dir.Path());
        results = Events(JsonLines(run.out), "result");
    }
    std::vector<std::unique_ptr<Emulator>> emulators;
    ProcessResult run;
    std::vector<JsonObject> results;
};

// torvi-line on the store, on 127.0.0.1 and a port the kernel chose.
class LineView {
public:
    explicit LineView(const std::string& store, std::vector<std::string> more = {})
    {
        std::vector<std::string> command = {TORVI_LINE_PATH, "--store", store, "--listen",
                                            "127.0.0.1:0"};
        command.insert(command.end(), more.begin(), more.end());
        if (m_Child.Start(command, "/"))
            m_Url = m_Child.ReadOutputLine();
        size_t colon = m_Url.rfind(':');
        if (m_Url.compare(0, 17, "http://127.0.0.1:") == 0 && colon != std::string::npos)
            m_Port = atoi(m_Url.c_str() + colon + 1);
    }
    ~LineView() { Stop(); }
    // The URL of its page, "http://127.0.0.1:PORT/"; empty when it did not
    // start.
    const std::string& Url() const { return m_Url; }
    int Port() const { return m_Port; }
    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) const
    {
        httplib::Client client("127.0.0.1", m_Port);
        client.set_read_timeout(60);
        client.set_url_encode(false);
        return client.Get(path.c_str(), headers);
    }
    // The JSON of a request that answered 200; null otherwise.
    Json GetJson(const std::string& path) const
    {
        httplib::Result result = Get(path);
        if (!result || result->status != 200)
            return nullptr;
        return Json::parse(result->body, nullptr, false);
    }
    // Ends it as its service manager would, and what it wrote.
    ProcessResult Stop()
    {
        if (m_Stopped)
            return m_Result;
        m_Stopped = true;
        m_Child.Signal(SIGTERM);
        m_Result = m_Child.Wait();
        return m_Result;
    }

private:
    ChildProcess m_Child;
    std::string m_Url;
    int m_Port = 0;
    bool m_Stopped = false;
    ProcessResult m_Result;
};

#endif
