// The run store in a PostgreSQL database, for the stations of a line on
// several machines. Every wait is bounded: the connection by
// connect_timeout (CONNECT_SECONDS unless the URL sets it, at most
// MAX_CONNECT_SECONDS, never 0), each statement by STATEMENT_SECONDS; both
// give up once GiveUpWhen says so. A connection that is lost is made again
// at the start of the next transaction, never inside one.
#ifndef TORVI_STORE_POSTGRES_CONNECTION_H
#define TORVI_STORE_POSTGRES_CONNECTION_H

#include <string>

#include "store/SqlConnection.h"

struct pg_conn;

class CPostgresConnection : public CSqlConnection {
public:
    static constexpr const char* CONNECT_SECONDS = "5";
    static constexpr int MAX_CONNECT_SECONDS = 3600;
    static constexpr int STATEMENT_SECONDS = 10;

    ~CPostgresConnection() override;
    // Connects to `url` (postgresql://...). False with Why().
    bool Open(const char* url);

    SqlDialect Dialect() const override { return SqlDialect::Postgres; }
    bool Ready() override;
    bool Run(const char* sql, const SqlParams& params, std::vector<SqlRow>* rows) override;
    void Abandon() override;

private:
    bool BoundedConnect();
    bool Connect();
    bool AwaitConnected();
    bool AwaitReadable(double deadline);
    bool AwaitResults(std::vector<SqlRow>* rows);
    bool Lost(const char* what);
    void Close();

    std::string m_Url;
    pg_conn* m_Connection = nullptr;
};

#endif
