#include "store/PostgresConnection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/StoreSecrets.h"

namespace {

// The notices of a server ("relation already exists, skipping") are not
// the station's output.
void DropNotice(void*, const char*)
{}

// How often a wait for the server looks whether to give up.
constexpr int GIVE_UP_LOOK_MS = 50;

// Monotonic, so that setting the system clock neither stretches nor cuts a deadline.
double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// libpq's messages run over lines, and may quote the URL; a reason is one
// line, without a password.
void OneLine(char* out, size_t size, const char* what, const char* message)
{
    int length = snprintf(out, size, "%s: %s", what, WithoutSecrets(message).c_str());
    if (length < 0)
        return;
    for (char* at = out; *at; ++at)
        if (*at == '\n' || *at == '\r' || *at == '\t')
            *at = ' ';
    size_t end = strlen(out);
    while (end > 0 && out[end - 1] == ' ')
        out[--end] = '\0';
}

// The connection's connect_timeout in seconds: from the URL, a service or
// the environment, else ours.
double ConnectSeconds(PGconn* connection)
{
    long seconds = atol(CPostgresConnection::CONNECT_SECONDS);
    PQconninfoOption* options = PQconninfo(connection);
    for (PQconninfoOption* option = options; option && option->keyword; ++option)
        if (strcmp(option->keyword, "connect_timeout") == 0 && option->val && *option->val)
            seconds = atol(option->val);
    PQconninfoFree(options);
    return double(std::max(1L, std::min(seconds, long(CPostgresConnection::MAX_CONNECT_SECONDS))));
}

}  // namespace

CPostgresConnection::~CPostgresConnection()
{
    Close();
}

void CPostgresConnection::Close()
{
    if (m_Connection)
        PQfinish(m_Connection);
    m_Connection = nullptr;
}

// A connect_timeout that the URL gives must bound the wait: libpq waits
// for ever with 0, a negative number or a text that is none.
bool CPostgresConnection::BoundedConnect()
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(m_Url.c_str(), &error);
    if (!options) {
        OneLine(m_Why, sizeof m_Why, "cannot connect", error ? error : "out of memory");
        PQfreemem(error);
        return false;
    }
    bool bounded = true;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (strcmp(option->keyword, "connect_timeout") != 0 || !option->val)
            continue;
        char* end = nullptr;
        long seconds = strtol(option->val, &end, 10);
        bounded = *option->val && !*end && seconds >= 1 && seconds <= MAX_CONNECT_SECONDS;
        if (!bounded)
            snprintf(m_Why, sizeof m_Why,
                     "connect_timeout=%.20s is refused: it takes 1 to %d seconds, or none for %s",
                     option->val, MAX_CONNECT_SECONDS, CONNECT_SECONDS);
    }
    PQconninfoFree(options);
    return bounded;
}

// libpq knows the schemes in small letters only.
bool CPostgresConnection::Open(const char* url)
{
    m_Url = url;
    for (size_t at = 0; at < m_Url.size() && m_Url[at] != ':'; ++at)
        m_Url[at] = char(tolower((unsigned char)m_Url[at]));
    return BoundedConnect() && Connect();
}

// connect_timeout comes before the URL, whose own value wins. The connect
// is libpq's non-blocking one, so that a station that gives up its waits
// gives this one up too.
bool CPostgresConnection::Connect()
{
    Close();
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {CONNECT_SECONDS, m_Url.c_str(), nullptr};
    m_Connection = PQconnectStartParams(keywords, values, 1);
    if (!m_Connection) {
        snprintf(m_Why, sizeof m_Why, "cannot connect: out of memory");
        return false;
    }
    if (!AwaitConnected())
        return false;
    PQsetNoticeProcessor(m_Connection, DropNotice, nullptr);
    if (PQsetnonblocking(m_Connection, 1) != 0)
        return Lost("cannot set the connection non-blocking");
    return true;
}

// The whole connect within the connection's connect_timeout, which libpq
// keeps in its blocking connect only.
bool CPostgresConnection::AwaitConnected()
{
    double deadline = Now() + ConnectSeconds(m_Connection);
    PostgresPollingStatusType state =
        PQstatus(m_Connection) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        const char* failed = state == PGRES_POLLING_FAILED ? PQerrorMessage(m_Connection)
                             : Now() >= deadline           ? "timeout expired"
                                                           : nullptr;
        if (failed) {
            OneLine(m_Why, sizeof m_Why, "cannot connect", failed);
            Close();
            return false;
        }
        struct pollfd wait = {PQsocket(m_Connection),
                              short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int slice = std::min(int((deadline - Now()) * 1000) + 1, GIVE_UP_LOOK_MS);
        // libpq is asked again only once the socket is ready (a signal
        // ends the poll early).
        int ready = poll(&wait, 1, slice);
        if (ready < 0)
            continue;
        if (ready == 0) {
            if (GivingUp()) {
                snprintf(m_Why, sizeof m_Why, "cannot connect: %s", GIVEN_UP);
                Close();
                return false;
            }
            continue;
        }
        state = PQconnectPoll(m_Connection);
    }
    return true;
}

// A station that gives up its waits makes no new connection either.
bool CPostgresConnection::Ready()
{
    if (m_Connection && PQstatus(m_Connection) == CONNECTION_OK &&
        PQtransactionStatus(m_Connection) == PQTRANS_IDLE)
        return true;
    if (GivingUp()) {
        Close();
        snprintf(m_Why, sizeof m_Why, "cannot connect: %s", GIVEN_UP);
        return false;
    }
    return Connect();
}

bool CPostgresConnection::Lost(const char* what)
{
    // The message belongs to the connection, so it is copied before Close frees it.
    OneLine(m_Why, sizeof m_Why, what,
            m_Connection ? PQerrorMessage(m_Connection) : "no connection");
    Close();
    return false;
}

// Rows are appended to what `rows` already holds, and those taken before a failure stay there.
bool CPostgresConnection::Run(const char* sql, const SqlParams& params, std::vector<SqlRow>* rows)
{
    if (!m_Connection) {
        snprintf(m_Why, sizeof m_Why, "no connection");
        return false;
    }
    if (!PQsendQueryParams(m_Connection, sql, int(params.size()), nullptr, params.data(), nullptr,
                           nullptr, 0))
        return Lost("a statement could not be sent");
    return AwaitResults(rows);
}

// Waits until the next result can be taken without blocking, at most until
// `deadline`: a server that stopped answering loses its connection rather
// than the station its time.
bool CPostgresConnection::AwaitReadable(double deadline)
{
    while (PQflush(m_Connection) == 1 || PQisBusy(m_Connection)) {
        double left = deadline - Now();
        if (left <= 0) {
            snprintf(m_Why, sizeof m_Why, "the server did not answer within %d s",
                     STATEMENT_SECONDS);
            Close();
            return false;
        }
        struct pollfd wait = {PQsocket(m_Connection), POLLIN, 0};
        if (PQflush(m_Connection) == 1)
            wait.events |= POLLOUT;
        // Waits in slices, to look whether to give up while nothing came.
        int slice = std::min(int(left * 1000) + 1, GIVE_UP_LOOK_MS);
        if (poll(&wait, 1, slice) <= 0 && GivingUp()) {
            snprintf(m_Why, sizeof m_Why, "%s", GIVEN_UP);
            Close();
            return false;
        }
        if (!PQconsumeInput(m_Connection))
            return Lost("the connection was lost");
    }
    return true;
}

// Takes every result of the statement, within STATEMENT_SECONDS.
bool CPostgresConnection::AwaitResults(std::vector<SqlRow>* rows)
{
    // One deadline covers all results of the statement; it does not start afresh with each.
    double deadline = Now() + STATEMENT_SECONDS;
    bool good = true;
    for (;;) {
        if (!AwaitReadable(deadline))
            return false;
        // Taken until null even after an error, because libpq accepts no new statement before
        // that.
        PGresult* result = PQgetResult(m_Connection);
        if (!result)
            break;
        ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK && rows) {
            for (int row = 0; row < PQntuples(result); ++row) {
                SqlRow values;
                // PQgetvalue gives an empty text for an SQL NULL, so the two look alike in a row.
                for (int column = 0; column < PQnfields(result); ++column)
                    values.push_back(PQgetvalue(result, row, column));
                rows->push_back(values);
            }
        } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && good) {
            OneLine(m_Why, sizeof m_Why, "a statement failed", PQresultErrorMessage(result));
            good = false;
        }
        PQclear(result);
    }
    if (PQstatus(m_Connection) != CONNECTION_OK) {
        if (good)
            return Lost("the connection was lost");
        // The statement's own error is already in m_Why; Lost would overwrite it.
        Close();
    }
    return good;
}

void CPostgresConnection::Abandon()
{
    if (!m_Connection)
        return;
    if (PQtransactionStatus(m_Connection) == PQTRANS_IDLE)
        return;
    // The rollback may fail with a reason of its own, so the one that led here is kept aside and
    // put back.
    char why[sizeof m_Why];
    memcpy(why, m_Why, sizeof why);
    if (!Run("ROLLBACK", {}, nullptr))
        Close();
    memcpy(m_Why, why, sizeof m_Why);
}
