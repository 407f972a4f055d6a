// The run store as the line's view reads it: an SQLite file or a PostgreSQL
// database, opened for reading only, of schema version 1 or 2. A column
// that the store's version does not have reads as unknown, and a version-1
// store's station is the record's host. One connection for every request,
// each request's statements in one read-only transaction, one at a time.
#ifndef TORVI_LINE_LINE_STORE_H
#define TORVI_LINE_LINE_STORE_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "line/LocalDay.h"
#include "store/SqlConnection.h"

// A column of the records, and whether it holds a number.
struct CRunColumn {
    const char* name;
    bool number;
};
extern const std::vector<CRunColumn> RUN_COLUMNS;
// The index of a column in RUN_COLUMNS.
size_t RunColumn(const char* name);

// Which records a request asks for: a day's, a serial number's (in every
// series), or the devices' whose name holds a text.
struct CRunQuery {
    enum class Kind { Day, Serial, Device } kind = Kind::Day;
    CDayBounds day;
    std::string serial;
    std::string device;
};

// The records found, in the order of RUN_COLUMNS; `present` tells which
// columns the store has (a missing one reads as empty text).
struct CRunTable {
    std::vector<bool> present;
    std::vector<SqlRow> rows;
    size_t Column(const char* name) const;
};

class CLineStore {
public:
    // The most records a device search answers, the latest first.
    static constexpr int DEVICE_MATCHES = 500;

    // Opens `where` (postgresql://... or a file) for reading only and checks
    // that it holds a run store this program reads. False with Why().
    bool Open(const char* where);
    // The records `query` asks for; false with `why`.
    bool Runs(const CRunQuery& query, CRunTable& table, std::string& why);
    // Why Open failed.
    const std::string& Why() const { return m_Why; }

private:
    bool Begin();
    bool Fail();
    bool ReadColumns(std::vector<bool>& present);
    bool CheckVersion();
    std::string Select(const std::vector<bool>& present, const CRunQuery& query) const;

    std::mutex m_Lock;
    std::unique_ptr<CSqlConnection> m_Connection;
    std::string m_Why;
};

#endif
