/*
 * Reads run records from an SQLite file or a PostgreSQL database through one shared connection.
 * Open connects and checks the store; each call of Runs then goes through Begin, ReadColumns and
 * CheckVersion again before its query, and ends the transaction with Abandon. The order of
 * RUN_COLUMNS is the order of the fields in every row, and a column the store lacks is read as
 * NULL, so positions are the same for both schema versions. A mutex held through Open and Runs
 * guards the connection and m_Why.
 */
#include "line/LineStore.h"

#include <cstdio>
#include <cstdlib>

#include "store/PostgresConnection.h"
#include "store/RunStore.h"
#include "store/SqliteConnection.h"

// The columns of version 2 that version 1 lacks are station, tries_ck,
// tries_er, tries_silent, failed_page, phase, boot and boot_text.
const std::vector<CRunColumn> RUN_COLUMNS = {
    {"id", true},          {"station", false},   {"host", false},        {"device", false},
    {"usb_vendor", false}, {"usb_model", false}, {"usb_serial", false},  {"series", false},
    {"serial", true},      {"hex_path", false},  {"hex_sha256", false},  {"image_sha256", false},
    {"outcome", false},    {"code", false},      {"reason", false},      {"phase", false},
    {"failed_page", true}, {"started", false},   {"ended", false},       {"tries", true},
    {"tries_ck", true},    {"tries_er", true},   {"tries_silent", true}, {"pages", true},
    {"boot", false},       {"boot_text", false},
};

namespace {

// The schema versions whose records this program reads.
constexpr int OLDEST_VERSION = 1, NEWEST_VERSION = 2;

// Both queries return one column name per row, and no rows when the table does not exist, which
// ReadColumns uses to recognise a database without a run store.
const char* const SQLITE_COLUMNS = "SELECT name FROM pragma_table_info('torvi_runs')";
const char* const POSTGRES_COLUMNS =
    "SELECT column_name FROM information_schema.columns"
    " WHERE table_schema = current_schema() AND table_name = 'torvi_runs'";

}  // namespace

// An unknown name gives the size of the list, one past the last position, so a caller that indexes
// a row with the result must pass a listed name.
size_t RunColumn(const char* name)
{
    for (size_t i = 0; i < RUN_COLUMNS.size(); ++i)
        if (std::string(RUN_COLUMNS[i].name) == name)
            return i;
    return RUN_COLUMNS.size();
}

// The position does not depend on present, because Select fills each missing column with NULL.
size_t CRunTable::Column(const char* name) const
{
    return RunColumn(name);
}

// The new connection becomes the member only after it has opened. The transaction that follows is
// just a trial of the store and is abandoned once the checks pass.
bool CLineStore::Open(const char* where)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (IsPostgresUrl(where)) {
        std::unique_ptr<CPostgresConnection> postgres(new CPostgresConnection());
        if (!postgres->Open(where)) {
            m_Why = postgres->Why();
            return false;
        }
        m_Connection = std::move(postgres);
    } else {
        std::unique_ptr<CSqliteConnection> sqlite(new CSqliteConnection());
        if (!sqlite->OpenReadOnly(where)) {
            m_Why = sqlite->Why();
            return false;
        }
        m_Connection = std::move(sqlite);
    }
    std::vector<bool> present;
    // The columns are read before the version, so a database without the table is reported as
    // holding no run store, not as a failed query on torvi_schema.
    if (!Begin() || !ReadColumns(present) || !CheckVersion())
        return false;
    m_Connection->Abandon();
    return true;
}

// The reason is copied before Abandon, so that ending the transaction cannot change it. The result
// is always false, for callers to return directly.
bool CLineStore::Fail()
{
    m_Why = m_Connection->Why();
    m_Connection->Abandon();
    return false;
}

// A read-only transaction. A PostgreSQL connection that was lost is made
// again by Ready, so its session is made read-only each time too.
bool CLineStore::Begin()
{
    if (!m_Connection->Ready())
        return Fail();
    // SQLite needs no read-only statement here because Open used OpenReadOnly. Its deferred
    // transaction starts at the first read, and later reads in it see the same state.
    bool good = m_Connection->Dialect() == SqlDialect::Sqlite
                    ? m_Connection->Run("BEGIN DEFERRED", {}, nullptr)
                    : m_Connection->Run("SET default_transaction_read_only = on", {}, nullptr) &&
                          m_Connection->Run("BEGIN READ ONLY", {}, nullptr);
    return good || Fail();
}

bool CLineStore::CheckVersion()
{
    std::vector<SqlRow> versions;
    if (!m_Connection->Run("SELECT version FROM torvi_schema", {}, &versions))
        return Fail();
    // Anything but a single row counts as version 0, as does a text that is no number, and 0 lies
    // below the oldest version.
    int version = versions.size() == 1 && !versions[0].empty() ? atoi(versions[0][0].c_str()) : 0;
    // Runs repeats this check for each query, so a schema that is changed under a running server
    // is refused from then on.
    if (version < OLDEST_VERSION || version > NEWEST_VERSION) {
        char why[160];
        snprintf(why, sizeof why, "its schema is version %s; torvi-line reads versions %d to %d",
                 versions.size() == 1 ? versions[0][0].c_str() : "unknown", OLDEST_VERSION,
                 NEWEST_VERSION);
        m_Why = why;
        m_Connection->Abandon();
        return false;
    }
    return true;
}

bool CLineStore::ReadColumns(std::vector<bool>& present)
{
    std::vector<SqlRow> names;
    if (!m_Connection->Run(m_Connection->Dialect() == SqlDialect::Sqlite ? SQLITE_COLUMNS
                                                                         : POSTGRES_COLUMNS,
                           {}, &names))
        return Fail();
    // One flag for each entry of RUN_COLUMNS, in the same order. Columns of the table that are not
    // listed there are ignored.
    present.assign(RUN_COLUMNS.size(), false);
    for (const SqlRow& name : names)
        for (size_t i = 0; i < RUN_COLUMNS.size(); ++i)
            if (!name.empty() && name[0] == RUN_COLUMNS[i].name)
                present[i] = true;
    if (names.empty()) {
        m_Why = "it holds no run store (no table torvi_runs)";
        m_Connection->Abandon();
        return false;
    }
    return true;
}

// Only names from RUN_COLUMNS and fixed text go into the statement; what a request asked for is
// bound as $1 and $2.
std::string CLineStore::Select(const std::vector<bool>& present, const CRunQuery& query) const
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < RUN_COLUMNS.size(); ++i) {
        std::string name = RUN_COLUMNS[i].name;
        if (i > 0)
            sql += ", ";
        // A station that is NULL, or a store without that column, falls back to the host.
        if (name == "station")
            sql += present[i] ? "COALESCE(station, host)" : "host";
        else if (!present[i])
            sql += "NULL";
        else
            sql += name;
    }
    sql += " FROM torvi_runs";
    switch (query.kind) {
    case CRunQuery::Kind::Day:
        // The end is exclusive, so a record that starts exactly at the bound between two days
        // belongs to the later one only. The id settles equal starts.
        sql += " WHERE started >= $1 AND started < $2 ORDER BY started, id";
        break;
    case CRunQuery::Kind::Serial:
        // A number belongs to a series: the index of (series, serial) that
        // every store has finds it.
        sql += " WHERE series IN (SELECT name FROM torvi_series) AND serial = $1"
               " ORDER BY started, id";
        break;
    case CRunQuery::Kind::Device:
        // Both functions look for a plain substring, so % and _ have no special meaning as they
        // would with LIKE.
        sql += m_Connection->Dialect() == SqlDialect::Sqlite ? " WHERE instr(device, $1) > 0"
                                                             : " WHERE strpos(device, $1) > 0";
        // Newest first, so the limit cuts off the oldest matches; the other two kinds return the
        // oldest first.
        sql += " ORDER BY started DESC, id DESC LIMIT " + std::to_string(DEVICE_MATCHES);
        break;
    }
    return sql;
}

bool CLineStore::Runs(const CRunQuery& query, CRunTable& table, std::string& why)
{
    // The server's threads share one connection, so queries run one at a time. The reason is
    // copied to the caller while the lock is still held.
    std::lock_guard<std::mutex> hold(m_Lock);
    if (!Begin() || !ReadColumns(table.present) || !CheckVersion()) {
        why = m_Why;
        return false;
    }
    // The order matches $1 and $2 in Select. The pointers stay valid during Run because the query
    // is not changed in between.
    SqlParams params;
    if (query.kind == CRunQuery::Kind::Day)
        params = {query.day.from.c_str(), query.day.to.c_str()};
    else if (query.kind == CRunQuery::Kind::Serial)
        params = {query.serial.c_str()};
    else
        params = {query.device.c_str()};
    if (!m_Connection->Run(Select(table.present, query).c_str(), params, &table.rows)) {
        Fail();
        why = m_Why;
        return false;
    }
    // A store of version 1 has no station but the host, which Select reads.
    table.present[RunColumn("station")] = true;
    // Nothing was written, so there is nothing to commit; ending the transaction here leaves the
    // connection ready for the next Begin.
    m_Connection->Abandon();
    return true;
}
