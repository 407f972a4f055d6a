#include "store/RunStore.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/PostgresConnection.h"
#include "store/SqliteConnection.h"
#include "store/StoreSchema.h"
#include "store/StoreSecrets.h"

namespace {

const char* const SELECT_SERIES =
    "SELECT first_number, last_number, next_number FROM torvi_series WHERE name = $1";
const char* const INSERT_SERIES =
    "INSERT INTO torvi_series (name, first_number, last_number, next_number)"
    " VALUES ($1, $2, $3, $2) ON CONFLICT (name) DO NOTHING";
// The row lock of the series makes stations take their numbers in turn.
const char* const TAKE_NUMBER = "UPDATE torvi_series SET next_number = next_number + 1"
                                " WHERE name = $1 AND next_number <= $2"
                                " AND (last_number IS NULL OR next_number <= last_number)"
                                " RETURNING next_number - 1";
const char* const INSERT_RUN =
    "INSERT INTO torvi_runs (host, device, series, serial, hex_path, hex_sha256, image_sha256,"
    " outcome, started) VALUES ($1, $2, $3, $4, $5, $6, $7, 'unfinished', $8) RETURNING id";
const char* const END_RUN =
    "UPDATE torvi_runs SET usb_vendor = $2, usb_model = $3, usb_serial = $4, outcome = $5,"
    " code = $6, reason = $7, ended = $8, tries = $9, pages = $10 WHERE id = $1";

unsigned long long NumberOf(const std::string& text)
{
    return strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

bool IsPostgresUrl(const char* where)
{
    return strncasecmp(where, "postgresql://", 13) == 0 ||
           strncasecmp(where, "postgres://", 11) == 0;
}

namespace {

std::unique_ptr<CRunStore> Opened(const char* where, char* why, size_t size)
{
    std::unique_ptr<CSqlConnection> connection;
    if (IsPostgresUrl(where)) {
        std::unique_ptr<CPostgresConnection> postgres(new CPostgresConnection());
        if (!postgres->Open(where)) {
            snprintf(why, size, "%s", postgres->Why());
            return nullptr;
        }
        connection = std::move(postgres);
    } else {
        std::unique_ptr<CSqliteConnection> sqlite(new CSqliteConnection());
        if (!sqlite->Open(where)) {
            snprintf(why, size, "%s", sqlite->Why());
            return nullptr;
        }
        connection = std::move(sqlite);
    }
    std::unique_ptr<CRunStore> store(new CRunStore(std::move(connection)));
    if (!store->Prepare()) {
        snprintf(why, size, "%s", store->Why());
        return nullptr;
    }
    return store;
}

}  // namespace

std::unique_ptr<CRunStore> OpenStore(const char* where, char* why, size_t size)
{
    std::unique_ptr<CRunStore> store = Opened(where, why, size);
    if (!store)
        snprintf(why, size, "%s", WithoutSecrets(why).c_str());
    return store;
}

CRunStore::CRunStore(std::unique_ptr<CSqlConnection> connection)
    : m_Connection(std::move(connection))
{}

bool CRunStore::Fail(const char* what)
{
    snprintf(m_Why, sizeof m_Why, "%s: %s", what, m_Connection->Why());
    m_Connection->Abandon();
    return false;
}

bool CRunStore::Prepare()
{
    return PrepareSchema(*m_Connection, m_Why, sizeof m_Why);
}

bool CRunStore::UseSeries(const CSeriesRequest& request)
{
    m_Numbered = false;
    const char* name = request.name.c_str();
    if (request.hasFirst && request.first > request.limit) {
        snprintf(m_Why, sizeof m_Why,
                 "the first number %llu is beyond %llu, the highest that the serial format holds",
                 request.first, request.limit);
        return false;
    }
    if (request.hasFirst && request.hasLast && request.last < request.first) {
        snprintf(m_Why, sizeof m_Why, "the last number %llu comes before the first, %llu",
                 request.last, request.first);
        return false;
    }
    std::vector<SqlRow> stored;
    if (!m_Connection->Ready() || !m_Connection->Begin() ||
        !m_Connection->Run(SELECT_SERIES, {name}, &stored))
        return Fail("the series cannot be read");
    if (stored.empty() && !request.hasFirst) {
        m_Connection->Abandon();
        snprintf(m_Why, sizeof m_Why,
                 "the store has no series \"%s\"; its first number (--serial-first) begins it",
                 name);
        return false;
    }
    if (stored.empty()) {
        std::string first = std::to_string(request.first);
        std::string last = std::to_string(request.last);
        if (!m_Connection->Run(INSERT_SERIES,
                               {name, first.c_str(), request.hasLast ? last.c_str() : nullptr},
                               nullptr) ||
            !m_Connection->Run(SELECT_SERIES, {name}, &stored) || stored.empty())
            return Fail("the series cannot be begun");
    }
    if (!CheckSeries(stored[0], request)) {
        m_Connection->Abandon();
        return false;
    }
    if (!m_Connection->Run("COMMIT", {}, nullptr))
        return Fail("the series cannot be begun");
    m_Series = request;
    m_Limit = std::to_string(request.limit);
    m_Numbered = true;
    return true;
}

// The series in the store must be the one asked for, fit the format, and
// have a number left.
bool CRunStore::CheckSeries(const SqlRow& stored, const CSeriesRequest& request)
{
    const char* name = request.name.c_str();
    unsigned long long first = NumberOf(stored[0]);
    bool hasLast = !stored[1].empty();
    unsigned long long last = hasLast ? NumberOf(stored[1]) : request.limit;
    unsigned long long next = NumberOf(stored[2]);
    if (request.hasFirst && request.first != first) {
        snprintf(m_Why, sizeof m_Why, "the series \"%s\" in the store begins at %llu, not at %llu",
                 name, first, request.first);
        return false;
    }
    if (request.hasLast && (!hasLast || request.last != last)) {
        snprintf(m_Why, sizeof m_Why, "the series \"%s\" in the store ends %s%s, not at %llu", name,
                 hasLast ? "at " : "with no last number", hasLast ? stored[1].c_str() : "",
                 request.last);
        return false;
    }
    if (first > request.limit || (hasLast && last > request.limit)) {
        snprintf(m_Why, sizeof m_Why,
                 "the series \"%s\" (%llu to %s) does not fit the serial format, which holds "
                 "numbers up to %llu",
                 name, first, hasLast ? stored[1].c_str() : "no last number", request.limit);
        return false;
    }
    if (next > last) {
        snprintf(m_Why, sizeof m_Why,
                 "the series \"%s\" is used up: its last number, %llu, is given", name, last);
        return false;
    }
    return true;
}

bool CRunStore::Insert(const CRunStart& start, const char* number, const char* imageSha256,
                       long long& key)
{
    std::vector<SqlRow> ids;
    const char* series = number ? m_Series.name.c_str() : nullptr;
    if (!m_Connection->Run(INSERT_RUN,
                           {start.host, start.device, series, number, start.hexPath,
                            start.hexSha256, imageSha256, start.started},
                           &ids) ||
        ids.empty())
        return false;
    key = strtoll(ids[0][0].c_str(), nullptr, 10);
    return true;
}

StoreAnswer CRunStore::Begin(const CRunStart& start, const NumberedImage& image, long long& key,
                             unsigned long long& number)
{
    if (!m_Connection->Ready() || !m_Connection->Begin()) {
        Fail("no record could be begun");
        return StoreAnswer::Failed;
    }
    std::string numberText;
    char imageSha256[65];
    snprintf(imageSha256, sizeof imageSha256, "%s", start.imageSha256);
    if (m_Numbered) {
        std::vector<SqlRow> taken;
        if (!m_Connection->Run(TAKE_NUMBER, {m_Series.name.c_str(), m_Limit.c_str()}, &taken)) {
            Fail("no serial number could be taken");
            return StoreAnswer::Failed;
        }
        if (taken.empty()) {
            m_Connection->Abandon();
            snprintf(m_Why, sizeof m_Why, "the series \"%s\" is used up", m_Series.name.c_str());
            return StoreAnswer::UsedUp;
        }
        numberText = taken[0][0];
        number = NumberOf(numberText);
        image(number, imageSha256);
    }
    if (!Insert(start, m_Numbered ? numberText.c_str() : nullptr, imageSha256, key) ||
        !m_Connection->Run("COMMIT", {}, nullptr)) {
        Fail(m_Numbered ? "no serial number could be committed" : "no record could be begun");
        return StoreAnswer::Failed;
    }
    return StoreAnswer::Done;
}

bool CRunStore::End(long long key, const CRunEnd& end)
{
    std::string id = std::to_string(key);
    std::string tries = std::to_string(end.tries);
    std::string pages = std::to_string(end.pages);
    if (!m_Connection->Ready() ||
        !m_Connection->Run(END_RUN,
                           {id.c_str(), end.usbVendor, end.usbModel, end.usbSerial, end.outcome,
                            end.code, end.reason, end.ended, tries.c_str(), pages.c_str()},
                           nullptr))
        return Fail("the record cannot be completed");
    return true;
}

bool CRunStore::Record(const CRunStart& start, const CRunEnd& end)
{
    long long key = 0;
    if (!m_Connection->Ready() || !m_Connection->Begin() ||
        !Insert(start, nullptr, start.imageSha256, key))
        return Fail("no record could be made");
    if (!m_Connection->Run("COMMIT", {}, nullptr))
        return Fail("no record could be made");
    return End(key, end);
}
