// torvi-line's page in headless Chromium (tests/line/LinePage.py): the
// counts and the plot of stores that real station runs filled, on SQLite
// and on the test's own PostgreSQL server; a hostile device name shown as
// text; a new record shown without a reload; no request beyond the view.
// With TORVI_PICTURES_DIR set, the SQLite run takes docs/line.png there.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "LineRig.h"

namespace {

bool BrowserInstalled()
{
    return access("/usr/bin/chromium", X_OK) == 0 && access("/usr/bin/chromedriver", X_OK) == 0 &&
           RunProcess({"/usr/bin/python3", "-c", "import selenium"}, "/").status == 0;
}

int LocalHourOf(const std::string& utc)
{
    struct tm parsed = {};
    strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed);
    time_t moment = timegm(&parsed);
    struct tm local;
    localtime_r(&moment, &local);
    return local.tm_hour;
}

// What the page must show of the station's results.
Json Expected(const StationFill& fill, const std::string& hostile)
{
    Json expected = {{"stations", Json::object()}, {"hours", Json::object()}};
    std::map<int, int> hours;
    for (const JsonObject& result : fill.results) {
        std::string station = result["host"];
        if (!expected["stations"].contains(station))
            expected["stations"][station] = {
                {"flashed", 0}, {"failed", 0}, {"cancelled", 0}, {"unfinished", 0}};
        Json& counts = expected["stations"][station][result["outcome"]];
        counts = counts.get<int>() + 1;
        hours[LocalHourOf(result["started"])] += 1;
        expected["grows"] = station;
    }
    for (auto& [hour, count] : hours)
        expected["hours"][std::to_string(hour)] = count;
    expected["device"] = hostile;
    expected["search"] = HOSTILE_NAME;
    return expected;
}

class LinePage : public testing::TestWithParam<bool> {};

TEST_P(LinePage, ShowsTheLineInABrowser)
{
    if (!BrowserInstalled())
        GTEST_SKIP() << "Chromium, its driver or python3-selenium is not installed";
    if (GetParam() && !PostgresServer::Installed())
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    LineStoreRig store(GetParam());
    ASSERT_FALSE(store.Where().empty()) << store.Why();
    StationFill fill(store, "p-");
    ASSERT_EQ(fill.results.size(), StationFill::FLASHED + StationFill::FAILED) << fill.run.out;
    LineView view(store.Where());
    ASSERT_FALSE(view.Url().empty());
    std::string expected = store.Dir().Write(
        "expected.json", Expected(fill, store.Dir().File("p-" + HOSTILE_NAME)).dump());
    std::vector<std::string> command = {
        "/usr/bin/python3", TORVI_SOURCE_DIR "/tests/line/LinePage.py", view.Url(), expected};
    const char* pictures = getenv("TORVI_PICTURES_DIR");
    if (pictures && !GetParam())
        command.push_back(std::string(pictures) + "/line.png");
    ChildProcess page;
    ASSERT_TRUE(page.Start(command, store.Dir().Path()));
    std::string line = page.ReadOutputLine();
    ASSERT_EQ(line, "ready") << line << page.Wait().out;
    // One more board, flashed while the page is open.
    Emulator device({});
    ProcessResult next =
        RunProcess({TORVI_STATION_PATH, "--store", store.Where(),
                    store.Dir().Write("more.hex", ThreePageHex()), device.Device()},
                   store.Dir().Path());
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    page.WriteInput("go\n");
    page.CloseInput();
    ProcessResult run = page.Wait();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("done"), std::string::npos) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Stores, LinePage, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Postgres" : "Sqlite";
                         });

}  // namespace
