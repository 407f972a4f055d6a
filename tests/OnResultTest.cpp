// torvi-station --on-result: a command for each finished board, with its
// result record on standard input, while sixteen boards flash against
// torvi-sim processes. A command that is slow, one that fails and one that
// never ends (and never reads its input) hold up neither the flashes nor
// each other, fail no board, and each one's end is in the production log.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "HexWriter.h"
#include "Process.h"
#include "SideBySide.h"
#include "StationRun.h"
#include "TempDir.h"

namespace {

const std::string STATION = TORVI_STATION_PATH;
constexpr unsigned BOARDS = 16;

// The files of `folder` whose names begin with `prefix`.
std::vector<std::string> FilesOf(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name).rfind(prefix, 0) == 0)
            files.push_back(folder + "/" + entry->d_name);
    closedir(dir);
    return files;
}

TEST(OnResult, CommandsThatAreSlowFailOrNeverEndHoldUpNoBoard)
{
    struct Case {
        const char* name;
        // @ is the test's folder.
        const char* command;
        const char* bound;
        const char* status;
        bool reads;
    } const cases[] = {
        // It waits for the test's lock, which is let go once every board
        // has its result: no command of the first boards ends before the
        // last board has flashed.
        {"slow", "cat > '@/rec.'$$; flock '@/lock' true", "60", "exit 0", true},
        {"failing", "cat > '@/rec.'$$; exit 3", "10", "exit 3", true},
        // Never reads its input; its child goes with it.
        {"never ending", "sleep 1000 & sleep 1000", "1", "killed after 1 s", false},
    };
    EachSideBySide(cases, [&](const Case& one) {
        SCOPED_TRACE(one.name);
        TempDir dir;
        std::string command = one.command;
        for (size_t at; (at = command.find('@')) != std::string::npos;)
            command.replace(at, 1, dir.Path());
        // One page: the boards' commands are the point, not their pages.
        const std::string hex = dir.Write("fw.hex", PagesHex(1));
        const std::string log = dir.File("line.log");
        int lock = open(dir.Write("lock", "").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);

        std::vector<std::unique_ptr<Emulator>> emulators;
        std::vector<std::string> station = {STATION,       "--json", "--jobs",
                                            "8",           "--log",  log,
                                            "--on-result", command,  "--on-result-timeout",
                                            one.bound,     hex};
        std::set<std::string> boards;
        for (unsigned i = 0; i < BOARDS; ++i) {
            emulators.emplace_back(new Emulator({}));
            station.push_back(emulators.back()->Device());
            boards.insert(emulators.back()->Device());
        }
        ChildProcess running;
        ASSERT_TRUE(running.Start(station, dir.Path()));
        // Every board flashes, in two waves of eight, while the commands of
        // the first ones still run.
        std::string out;
        unsigned results = 0;
        while (results < BOARDS) {
            std::string line = running.ReadOutputLine();
            ASSERT_FALSE(line.empty()) << "the station ended early: " << out;
            out += line + "\n";
            JsonObject object;
            if (object.Parse(line) && object["event"] == "result") {
                EXPECT_EQ(object["outcome"], "flashed") << line;
                ++results;
            }
        }
        ASSERT_EQ(flock(lock, LOCK_UN), 0);
        close(lock);
        ProcessResult end = running.Wait();
        out += end.out;
        EXPECT_EQ(end.status, 0) << out << end.err;

        // How each command ended, once per board, on standard output and in
        // the log; each board's result record in the log before it.
        std::vector<JsonObject> logged = JsonLines(TempDir::ReadFile(log));
        for (const std::vector<JsonObject>& records : {JsonLines(out), logged}) {
            std::vector<JsonObject> ended = Events(records, "on-result");
            std::set<std::string> told;
            for (const JsonObject& command : ended) {
                EXPECT_EQ(command["status"], one.status);
                told.insert(command["device"]);
            }
            EXPECT_EQ(told, boards);
            EXPECT_EQ(ended.size(), BOARDS);
        }
        std::map<std::string, std::string> resultLines;
        std::istringstream logText(TempDir::ReadFile(log));
        for (std::string line; std::getline(logText, line);) {
            JsonObject object;
            if (object.Parse(line) && object["event"] == "result")
                resultLines[object["device"]] = line + "\n";
        }
        ASSERT_EQ(resultLines.size(), BOARDS);
        // The command read the board's record, the line the log holds.
        std::vector<std::string> read = FilesOf(dir.Path(), "rec.");
        EXPECT_EQ(read.size(), one.reads ? BOARDS : 0u);
        std::set<std::string> readFor;
        for (const std::string& file : read) {
            std::string record = TempDir::ReadFile(file);
            JsonObject object;
            ASSERT_TRUE(object.Parse(record.substr(0, record.size() - 1))) << record;
            EXPECT_EQ(record, resultLines[object["device"]]);
            readFor.insert(object["device"]);
        }
        if (one.reads) {
            EXPECT_EQ(readFor, boards);
        }
        // A failing command is said on standard error too.
        EXPECT_EQ(end.err.find("--on-result for") != std::string::npos,
                  std::string(one.status) != "exit 0")
            << end.err;
    });
}

}  // namespace
