// One connection to a database, as the run store uses it: statements with
// text parameters ($1, $2, ... in the order they first appear), rows of
// text back. SQLite and PostgreSQL are its two kinds.
#ifndef TORVI_STORE_SQL_CONNECTION_H
#define TORVI_STORE_SQL_CONNECTION_H

#include <functional>
#include <string>
#include <vector>

// A parameter: text, or SQL NULL when null.
using SqlParams = std::vector<const char*>;
using SqlRow = std::vector<std::string>;

enum class SqlDialect { Sqlite, Postgres };

class CSqlConnection {
public:
    virtual ~CSqlConnection() {}
    virtual SqlDialect Dialect() const = 0;
    // Makes sure the connection is there, connecting again when it was
    // lost; called before a transaction, never inside one. False with Why().
    virtual bool Ready() = 0;
    // Runs one statement; the rows it answers go to `rows` when that is not
    // null (NULL values as empty texts). False with Why().
    virtual bool Run(const char* sql, const SqlParams& params, std::vector<SqlRow>* rows) = 0;
    // Begins a transaction; SQLite takes the write lock at once, so that
    // stations sharing a file wait for each other here, never later.
    bool Begin()
    {
        return Run(Dialect() == SqlDialect::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN", {}, nullptr);
    }
    // Ends a transaction that failed, keeping nothing of it.
    virtual void Abandon() = 0;
    // Asked again and again while a statement waits (for another station's
    // lock, or for the server): once it answers true, the wait ends and the
    // statement fails, saying so. None: every wait runs to its bound.
    void GiveUpWhen(std::function<bool()> giveUp) { m_GiveUp = std::move(giveUp); }
    const char* Why() const { return m_Why; }

protected:
    static constexpr const char* GIVEN_UP = "the station was stopped while it waited for the store";
    bool GivingUp() const { return m_GiveUp && m_GiveUp(); }

    char m_Why[512] = {};
    std::function<bool()> m_GiveUp;
};

#endif
