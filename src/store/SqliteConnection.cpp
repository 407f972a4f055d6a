#include "store/SqliteConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// How long a station waits for another one that holds the file, looking
// every BUSY_LOOK_MS whether it is to give up.
constexpr double BUSY_TIMEOUT_SECONDS = 10;
constexpr int BUSY_LOOK_MS = 10;
// The first and the longest pause between tries at WAL mode.
constexpr unsigned WAL_RETRY_MS = 5;
constexpr unsigned WAL_RETRY_MAX_MS = 100;

double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A file that exists must be a regular one; a link is refused by the open.
bool RegularOrAbsent(const char* path, char* why, size_t size)
{
    // lstat looks at a link itself instead of its target. Any failure counts as absent, leaving
    // the open to report a real problem such as a forbidden folder.
    struct stat status;
    if (lstat(path, &status) != 0)
        return true;
    if (S_ISLNK(status.st_mode)) {
        snprintf(why, size, "it is a link; name the file itself");
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        snprintf(why, size, "not a regular file");
        return false;
    }
    return true;
}

}  // namespace

CSqliteConnection::~CSqliteConnection()
{
    // Closing reads and writes the files (the last one closing checkpoints
    // and removes the -wal and -shm): not once they are others', or a -shm
    // cut short faults its map. Without its checkpoint, the close only lets
    // go of its locks and its map.
    char why[8];
    if (m_Db && m_Watched && !m_Files.Unchanged(why, sizeof why))
        sqlite3_db_config(m_Db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(m_Db);
}

bool CSqliteConnection::Fail(const char* what)
{
    snprintf(m_Why, sizeof m_Why, "%s: %s", what,
             m_GaveUp ? GIVEN_UP
             : m_Db   ? sqlite3_errmsg(m_Db)
                      : "no database");
    return false;
}

// SQLite's busy timeout, with a look at whether to give up.
int CSqliteConnection::Busy(void* self, int count)
{
    CSqliteConnection& connection = *static_cast<CSqliteConnection*>(self);
    if (count == 0)
        connection.m_BusySince = Now();
    connection.m_GaveUp = connection.GivingUp();
    if (connection.m_GaveUp || Now() - connection.m_BusySince >= BUSY_TIMEOUT_SECONDS)
        return 0;
    sqlite3_sleep(BUSY_LOOK_MS);
    return 1;
}

bool CSqliteConnection::Open(const char* path)
{
    if (!RegularOrAbsent(path, m_Why, sizeof m_Why))
        return false;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(path, &m_Db, flags, nullptr) != SQLITE_OK) {
        Fail("cannot open it");
        sqlite3_close_v2(m_Db);
        m_Db = nullptr;
        return false;
    }
    // SQLite opens a file it may not write for reading only, and says so
    // at the first write: a station would then fail every device.
    if (sqlite3_db_readonly(m_Db, "main") == 1) {
        snprintf(m_Why, sizeof m_Why,
                 "it cannot be written, only read: its user needs the right to write the file "
                 "and its folder");
        return false;
    }
    sqlite3_busy_handler(m_Db, Busy, this);
    // A commit is on disk before the station goes on: a number once taken
    // stays taken, whatever happens to the station or the machine.
    if (!PutInWalMode() || !Run("PRAGMA synchronous=FULL", {}, nullptr) || !Whole())
        return false;
    m_Watched = m_Files.Remember(path, m_Why, sizeof m_Why);
    m_Checkpointed = sqlite3_total_changes64(m_Db);
    return m_Watched;
}

bool CSqliteConnection::Ready()
{
    if (!m_Db)
        return Fail("not open");
    return !m_Watched || m_Files.Unchanged(m_Why, sizeof m_Why);
}

// A file damaged, or pieced together from the files of several moments (a
// -wal removed under a station), is refused before it gives any number.
// integrity_check rather than quick_check: only it compares the indexes
// with their tables, and the one on (series, serial) keeps a number to one
// record.
bool CSqliteConnection::Whole()
{
    std::vector<SqlRow> problems;
    if (!Run("PRAGMA integrity_check(1)", {}, &problems)) {
        snprintf(m_Why, sizeof m_Why, "it fails SQLite's integrity check: %s",
                 sqlite3_errmsg(m_Db));
        return false;
    }
    if (problems.size() == 1 && !problems[0].empty() && problems[0][0] == "ok")
        return true;
    snprintf(m_Why, sizeof m_Why,
             "it fails SQLite's integrity check (%.200s): restore it from a backup",
             problems.empty() || problems[0].empty() ? "no answer" : problems[0][0].c_str());
    return false;
}

// What was committed goes from the -wal into the file itself, waiting (as
// for a lock) until no reader holds an older state; then the files must
// still be the ones opened, or the commit may be in files that no other
// station reads. Another station's checkpoint under way makes SQLite answer
// busy at once, without its busy handler: the checkpoint is tried again,
// within the same bound as a lock, until the whole -wal is in the file.
bool CSqliteConnection::Checkpoint()
{
    m_Checkpointed = sqlite3_total_changes64(m_Db);
    double deadline = Now() + BUSY_TIMEOUT_SECONDS;
    unsigned pause = WAL_RETRY_MS;
    for (;;) {
        int frames = 0, moved = 0;
        int done = sqlite3_wal_checkpoint_v2(m_Db, "main", SQLITE_CHECKPOINT_FULL, &frames, &moved);
        if (done == SQLITE_OK && moved >= frames)
            break;
        bool busy = done == SQLITE_OK || (done & 0xFF) == SQLITE_BUSY;
        m_GaveUp = GivingUp();
        if (!busy || m_GaveUp || Now() > deadline)
            return Fail("the commit could not be moved from the -wal into the file");
        poll(nullptr, 0, int(pause));
        pause = pause * 2 > WAL_RETRY_MAX_MS ? WAL_RETRY_MAX_MS : pause * 2;
    }
    return m_Files.Unchanged(m_Why, sizeof m_Why);
}

// A folder it may not write: no -wal file can be made there.
bool CSqliteConnection::CannotWrite()
{
    if ((sqlite3_errcode(m_Db) & 0xFF) == SQLITE_READONLY)
        Fail("it cannot be written");
    return false;
}

// WAL mode is the file's, set once by whichever station comes first. The
// change waits for no busy timeout: stations that start together on a new
// file try again, within the same bound, until one of them has made it.
bool CSqliteConnection::PutInWalMode()
{
    std::vector<SqlRow> mode;
    if (!Run("PRAGMA journal_mode", {}, &mode))
        return CannotWrite();
    double deadline = Now() + BUSY_TIMEOUT_SECONDS;
    unsigned pause = WAL_RETRY_MS;
    auto wal = [&mode] { return !mode.empty() && !mode[0].empty() && mode[0][0] == "wal"; };
    while (!wal()) {
        mode.clear();
        if (Run("PRAGMA journal_mode=WAL", {}, &mode)) {
            if (wal())
                break;
            snprintf(m_Why, sizeof m_Why, "it cannot be put in WAL mode");
            return false;
        }
        if ((sqlite3_errcode(m_Db) & 0xFF) != SQLITE_BUSY || GivingUp() || Now() > deadline)
            return CannotWrite();
        poll(nullptr, 0, int(pause));
        pause = pause * 2 > WAL_RETRY_MAX_MS ? WAL_RETRY_MAX_MS : pause * 2;
    }
    // A write lock taken and let go: the -wal and -shm files beside it can
    // be made and written too.
    if (sqlite3_exec(m_Db, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Fail("it cannot be written");
    return true;
}

bool CSqliteConnection::Run(const char* sql, const SqlParams& params, std::vector<SqlRow>* rows)
{
    if (!m_Db)
        return Fail("not open");
    m_GaveUp = false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_Db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return Fail("a statement was refused");
    for (size_t i = 0; i < params.size(); ++i) {
        char name[24];
        snprintf(name, sizeof name, "$%zu", i + 1);
        int index = sqlite3_bind_parameter_index(statement, name);
        if (index == 0)
            continue;
        if (params[i])
            sqlite3_bind_text(statement, index, params[i], -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement, index);
    }
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!rows)
            continue;
        SqlRow row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            row.push_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows->push_back(row);
    }
    bool done = step == SQLITE_DONE;
    if (!done)
        Fail("a statement failed");
    sqlite3_finalize(statement);
    if (done && m_Watched && sqlite3_get_autocommit(m_Db) &&
        sqlite3_total_changes64(m_Db) != m_Checkpointed)
        return Checkpoint();
    return done;
}

void CSqliteConnection::Abandon()
{
    // Autocommit is off only inside a transaction, so this does nothing when none was begun or
    // SQLite has already rolled it back.
    if (m_Db && !sqlite3_get_autocommit(m_Db))
        sqlite3_exec(m_Db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool CSqliteConnection::OpenReadOnly(const char* path)
{
    if (!RegularOrAbsent(path, m_Why, sizeof m_Why))
        return false;
    int flags =
        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(path, &m_Db, flags, nullptr) != SQLITE_OK) {
        Fail("cannot open it");
        sqlite3_close_v2(m_Db);
        m_Db = nullptr;
        return false;
    }
    sqlite3_busy_handler(m_Db, Busy, this);
    return Run("PRAGMA query_only=1", {}, nullptr);
}
