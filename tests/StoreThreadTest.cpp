// The station's store thread against a real SQLite store: its answers come
// in the order of the jobs; after a stop, a record or a number not asked for
// yet is not asked for, a record of an ended device is always tried, and a
// wait at a lock that another program holds gives up at the stop that
// concerns it; and a PostgreSQL connect that gives up with them.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NetworkServers.h"
#include "TempDir.h"
#include "station/RunLedger.h"
#include "station/StoreThread.h"
#include "store/PostgresConnection.h"
#include "store/SqliteConnection.h"

namespace {

// Far beyond any answer's time, and short of the store's own bound (10 s)
// only where a test waits for a stop to give a wait up.
constexpr int ANSWER_MS = 30000;

struct Ledger {
    explicit Ledger(const std::string& path)
    {
        char why[1024] = {};
        store = OpenStore(path.c_str(), why, sizeof why);
        EXPECT_TRUE(store) << why;
        CSeriesRequest series;
        series.name = "line";
        series.hasFirst = true;
        series.first = 7;
        series.format = "u32le";
        series.address = 0x44;
        EXPECT_TRUE(ParseSerialFormat("u32le", place.format));
        place.address = 0x44;
        EXPECT_TRUE(store && store->UseSeries(series)) << (store ? store->Why() : why);
        strcpy(hex.path, "/srv/fw.hex");
        strcpy(hex.sha256, "00");
        ledger.reset(new CRunLedger(*store, hex, &place));
    }
    std::unique_ptr<CRunStore> store;
    CHexFile hex;
    CSerialPlace place;
    std::unique_ptr<CRunLedger> ledger;
    CDeviceImage image;
};

CStoreJob Job(StoreWork work, unsigned long long id, const char* device, bool untouched = true)
{
    CStoreJob job;
    job.work = work;
    job.id = id;
    job.untouched = untouched;
    snprintf(job.run.device, sizeof job.run.device, "%s", device);
    job.run.startedUnixMs = 1798761600000LL;
    job.run.code = "flashed";
    job.run.outcome = DeviceOutcome::Flashed;
    return job;
}

// The next answer, woken by the thread's descriptor.
bool Next(CStoreThread& thread, CStoreJob& answer)
{
    struct pollfd ready = {thread.Handle(), POLLIN, 0};
    while (!thread.Take(answer))
        if (poll(&ready, 1, ANSWER_MS) != 1)
            return false;
    return true;
}

std::vector<SqlRow> Rows(const std::string& path, const char* sql)
{
    CSqliteConnection connection;
    EXPECT_TRUE(connection.Open(path.c_str())) << connection.Why();
    std::vector<SqlRow> rows;
    EXPECT_TRUE(connection.Run(sql, {}, &rows)) << connection.Why();
    return rows;
}

}  // namespace

TEST(StoreThread, AnswersInTheOrderOfTheJobs)
{
    TempDir dir;
    const std::string path = dir.File("line.db");
    Ledger ledger(path);
    CStoreThread thread(*ledger.ledger, ledger.image);
    thread.Hand(Job(StoreWork::Begin, 1, "a"));
    thread.Hand(Job(StoreWork::Begin, 2, "b"));
    EXPECT_EQ(thread.Pending(), 2u);
    CStoreJob a, b;
    ASSERT_TRUE(Next(thread, a));
    ASSERT_TRUE(Next(thread, b));
    ASSERT_EQ(a.id, 1u);
    ASSERT_EQ(b.id, 2u);
    ASSERT_EQ(a.answer, StoreAnswer::Done) << a.run.reason;
    ASSERT_EQ(b.answer, StoreAnswer::Done) << b.run.reason;
    EXPECT_LT(a.run.storeKey, b.run.storeKey);
    // Numbers in the order asked for, whatever the order of the records.
    CStoreJob numberB = b, numberA = a;
    numberB.work = numberA.work = StoreWork::Number;
    numberB.id = 3;
    numberA.id = 4;
    thread.Hand(numberB);
    thread.Hand(numberA);
    ASSERT_TRUE(Next(thread, numberB));
    ASSERT_TRUE(Next(thread, numberA));
    ASSERT_EQ(numberB.answer, StoreAnswer::Done) << numberB.run.reason;
    ASSERT_EQ(numberA.answer, StoreAnswer::Done) << numberA.run.reason;
    EXPECT_EQ(numberB.run.serial, 7u);
    EXPECT_EQ(numberA.run.serial, 8u);
    for (CStoreJob* ended : {&numberA, &numberB}) {
        ended->work = StoreWork::End;
        ended->untouched = false;
        ended->run.worker = 1;
        thread.Hand(*ended);
    }
    for (unsigned i = 0; i < 2; ++i) {
        CStoreJob end;
        ASSERT_TRUE(Next(thread, end));
        EXPECT_EQ(end.answer, StoreAnswer::Done) << end.why;
    }
    EXPECT_EQ(thread.Pending(), 0u);
    EXPECT_EQ(Rows(path, "SELECT device, serial, outcome FROM torvi_runs ORDER BY id"),
              (std::vector<SqlRow> {{"a", "8", "flashed"}, {"b", "7", "flashed"}}));
}

// What a job does once the station has been stopped, the store free or its
// write lock held by another program.
TEST(StoreThread, AStopGivesUpWhatConcernsIt)
{
    const char* GIVEN_UP = "the station was stopped while it waited for the store";
    const char* NOT_ASKED = "the station was stopped before the store was asked";
    const char* ENDED = "the station's time to end ran out before the store was asked";
    struct Case {
        const char* name;
        StoreStop stop;
        bool held;
        StoreWork work;
        bool untouched;
        StoreAnswer answer;
        // In the run's reason (Begin, Number) or the answer's why (End).
        const char* text;
    } const cases[] = {
        {"a record not begun yet", StoreStop::Stopped, false, StoreWork::Begin, true,
         StoreAnswer::Failed, NOT_ASKED},
        {"a number not taken yet", StoreStop::Stopped, false, StoreWork::Number, true,
         StoreAnswer::Failed, NOT_ASKED},
        {"an unstarted device's record, store free", StoreStop::Cancelling, false, StoreWork::End,
         true, StoreAnswer::Done, ""},
        {"an unstarted device's record, store held", StoreStop::Stopped, true, StoreWork::End, true,
         StoreAnswer::Failed, GIVEN_UP},
        {"a flashed device's record, store free", StoreStop::Cancelling, false, StoreWork::End,
         false, StoreAnswer::Done, ""},
        {"a flashed device's record, store held, cancelled", StoreStop::Cancelling, true,
         StoreWork::End, false, StoreAnswer::Failed, GIVEN_UP},
        {"a flashed device's record, the station's end come", StoreStop::Ending, false,
         StoreWork::End, false, StoreAnswer::Failed, ENDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("line.db");
        Ledger ledger(path);
        CStoreThread thread(*ledger.ledger, ledger.image);
        thread.Hand(Job(StoreWork::Begin, 1, "begun"));
        CStoreJob begun;
        ASSERT_TRUE(Next(thread, begun));
        ASSERT_EQ(begun.answer, StoreAnswer::Done) << begun.run.reason;
        CSqliteConnection holder;
        ASSERT_TRUE(holder.Open(path.c_str())) << holder.Why();
        ASSERT_TRUE(!c.held || holder.Begin()) << holder.Why();
        CStoreJob job = Job(c.work, 2, "device", c.untouched);
        job.run.storeKey = c.work == StoreWork::End && !c.untouched ? begun.run.storeKey : -1;
        job.run.worker = c.untouched ? -1 : 1;
        if (c.work == StoreWork::Number)
            job.run.storeKey = begun.run.storeKey;
        // With the store free, the stop comes first, so that the job
        // cannot be done before it; a wait under way gives up as one not
        // begun yet does.
        if (!c.held)
            thread.Stop(c.stop);
        thread.Hand(job);
        thread.Stop(c.stop);
        CStoreJob answer;
        ASSERT_TRUE(Next(thread, answer));
        holder.Abandon();
        EXPECT_EQ(answer.answer, c.answer) << answer.run.reason << answer.why;
        std::string text = c.work == StoreWork::End ? answer.why : answer.run.reason;
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        auto numbered = Rows(path, "SELECT count(*) FROM torvi_runs WHERE serial IS NOT NULL");
        EXPECT_EQ(numbered[0][0], "0") << "no number taken after a stop";
    }
}

// A server that takes the connection and never answers: the connect gives
// up once the station gives up its waits, long before its connect_timeout
// (which would end it as "timeout expired").
TEST(StoreThread, APostgresConnectGivesUpWithTheStation)
{
    std::atomic<bool> stopped {false};
    ScriptedServer silent([&stopped](int connection, const std::atomic<bool>& stopping) {
        stopped = true;
        char buffer[256];
        while (!stopping && recv(connection, buffer, sizeof buffer, 0) > 0) {}
    });
    CPostgresConnection connection;
    connection.GiveUpWhen([&stopped] { return stopped.load(); });
    const std::string url = "postgresql://torvi@127.0.0.1:" + std::to_string(silent.Port()) +
                            "/postgres?connect_timeout=30";
    EXPECT_FALSE(connection.Open(url.c_str()));
    EXPECT_STREQ(connection.Why(),
                 "cannot connect: the station was stopped while it waited for the store");
}
