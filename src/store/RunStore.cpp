/*
 * Turns each request of a station into short database transactions that either commit whole or are
 * rolled back through Fail or Abandon. OpenStore picks the connection by the form of the address,
 * and prepares the schema before it hands the store out. UseSeries must succeed before Number can:
 * it leaves the checked series and its limit in the object, and Number reads them. A run goes
 * through Begin, then Number if it is to have one, then End, tied together by the record key.
 * After a failure, Why() holds the reason.
 */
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

// CheckSeries and CheckLayout read these columns by position: 0 first, 1 last, 2 next, 3 format, 4
// address. A change of order here must be made there too.
const char* const SELECT_SERIES = "SELECT first_number, last_number, next_number, serial_format,"
                                  " serial_at FROM torvi_series WHERE name = $1";
// $2 appears twice, so a new series has its first number as its next one. On a name that is
// already there the insert does nothing and still succeeds, so the row must be read back to learn
// whose values stand.
const char* const INSERT_SERIES =
    "INSERT INTO torvi_series (name, first_number, last_number, next_number, serial_format,"
    " serial_at) VALUES ($1, $2, $3, $2, $4, $5) ON CONFLICT (name) DO NOTHING";
// A series kept from before the layout was recorded takes the layout of the
// first station that uses it.
const char* const RECORD_LAYOUT = "UPDATE torvi_series SET serial_format = $2, serial_at = $3"
                                  " WHERE name = $1 AND serial_format IS NULL";
// The row lock of the series makes stations take their numbers in turn.
const char* const TAKE_NUMBER = "UPDATE torvi_series SET next_number = next_number + 1"
                                " WHERE name = $1 AND next_number <= $2"
                                " AND (last_number IS NULL OR next_number <= last_number)"
                                " RETURNING next_number - 1";
const char* const INSERT_RUN =
    "INSERT INTO torvi_runs (host, device, series, serial, hex_path, hex_sha256, image_sha256,"
    " outcome, started, station) VALUES ($1, $2, $3, $4, $5, $6, $7, 'unfinished', $8, $9)"
    " RETURNING id";
const char* const NUMBER_RUN =
    "UPDATE torvi_runs SET series = $2, serial = $3, image_sha256 = $4 WHERE id = $1";
// Leaves series, serial and image_sha256 alone, so what Number stored stays with the record
// however the run ends.
const char* const END_RUN =
    "UPDATE torvi_runs SET usb_vendor = $2, usb_model = $3, usb_serial = $4, outcome = $5,"
    " code = $6, reason = $7, ended = $8, tries = $9, pages = $10, tries_ck = $11,"
    " tries_er = $12, tries_silent = $13, failed_page = $14, phase = $15, boot = $16,"
    " boot_text = $17 WHERE id = $1";

// An empty text, which is how a NULL column arrives, gives 0. Callers for whom NULL differs from 0
// test the text itself.
unsigned long long NumberOf(const std::string& text)
{
    return strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

// The lengths 13 and 11 cover the scheme with its "://", so only the prefix is compared. Anything
// else counts as a file path, a misspelt scheme included.
bool IsPostgresUrl(const char* where)
{
    return strncasecmp(where, "postgresql://", 13) == 0 ||
           strncasecmp(where, "postgres://", 11) == 0;
}

namespace {

// Each failure text is copied to `why` before the return, because the connection or store that
// owns it is destroyed there.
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

// All failures of Opened pass through here, so this one place removes secrets from their texts,
// whichever step wrote them.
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

// Copies the connection's reason before the rollback, so that nothing Abandon does can replace it.
// Always returns false, so callers can return its result directly.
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
    // Cleared first, so that after a refused or failed call Number does not go on with the series
    // of an earlier one.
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
    // From here on a transaction is open: each way out must commit it or abandon it, or the locks
    // it holds would keep other stations waiting.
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
        std::string address = std::to_string(request.address);
        // If another station began the same series meanwhile, the insert does nothing and the
        // SELECT reads that station's row, which the checks below then compare with the request.
        if (!m_Connection->Run(INSERT_SERIES,
                               {name, first.c_str(), request.hasLast ? last.c_str() : nullptr,
                                request.format.c_str(), address.c_str()},
                               nullptr) ||
            !m_Connection->Run(SELECT_SERIES, {name}, &stored) || stored.empty())
            return Fail("the series cannot be begun");
    }
    // A row just inserted is checked as well. With a first number of 1, a last of 70000 and a
    // limit of 65535, the insert is made, CheckSeries refuses it, and Abandon takes it back.
    if (!CheckSeries(stored[0], request) || !CheckLayout(stored[0], request)) {
        m_Connection->Abandon();
        return false;
    }
    // A series without a layout yet gets this one, unless another station
    // gave it its own meanwhile: read again once the row is ours.
    std::string address = std::to_string(request.address);
    if (stored[0][3].empty()) {
        // Run appends to the rows it is given, so without this stored[0] would still be the row
        // read before the layout was recorded.
        stored.clear();
        if (!m_Connection->Run(RECORD_LAYOUT, {name, request.format.c_str(), address.c_str()},
                               nullptr) ||
            !m_Connection->Run(SELECT_SERIES, {name}, &stored) || stored.empty())
            return Fail("the series cannot be begun");
        if (!CheckLayout(stored[0], request)) {
            m_Connection->Abandon();
            return false;
        }
    }
    if (!m_Connection->Run("COMMIT", {}, nullptr))
        return Fail("the series cannot be begun");
    // Kept only once the commit has succeeded. The limit is kept as text because statement
    // parameters are text.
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
    // A series without a last number ends, for this station, at the highest number its format
    // holds.
    unsigned long long last = hasLast ? NumberOf(stored[1]) : request.limit;
    unsigned long long next = NumberOf(stored[2]);
    if (request.hasFirst && request.first != first) {
        snprintf(m_Why, sizeof m_Why, "the series \"%s\" in the store begins at %llu, not at %llu",
                 name, first, request.first);
        return false;
    }
    // A last number asked for must match exactly, and a series stored without one does not match.
    // A request that names none accepts whatever the store has.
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
    // With a last number of 100, next at 100 still leaves one to give and 101 leaves none. Other
    // stations may take the rest after this check, so TAKE_NUMBER tests the bounds again.
    if (next > last) {
        snprintf(m_Why, sizeof m_Why,
                 "the series \"%s\" is used up: its last number, %llu, is given", name, last);
        return false;
    }
    return true;
}

// Every number of a series goes into its boards in one layout: a station
// that would write it otherwise is refused. A series kept from before the
// layout was recorded has none yet, and takes this one.
bool CRunStore::CheckLayout(const SqlRow& stored, const CSeriesRequest& request)
{
    const std::string& format = stored[3];
    unsigned long long address = NumberOf(stored[4]);
    if (format.empty() || (format == request.format && address == request.address))
        return true;
    snprintf(m_Why, sizeof m_Why,
             "the series \"%s\" in the store is written as %s at 0x%04llX, not as %s at 0x%04X: "
             "every board of a series carries its number in one layout",
             request.name.c_str(), format.c_str(), address, request.format.c_str(),
             request.address);
    return false;
}

// Runs inside the caller's transaction and neither sets m_Why nor rolls back: the caller does both
// through Fail. A null number leaves the series column NULL too.
bool CRunStore::Insert(const CRunStart& start, const char* number, const char* imageSha256,
                       long long& key)
{
    std::vector<SqlRow> ids;
    const char* series = number ? m_Series.name.c_str() : nullptr;
    if (!m_Connection->Run(INSERT_RUN,
                           {start.host, start.device, series, number, start.hexPath,
                            start.hexSha256, imageSha256, start.started, start.station},
                           &ids) ||
        ids.empty())
        return false;
    key = strtoll(ids[0][0].c_str(), nullptr, 10);
    return true;
}

// `key` is set before the commit, so it names a kept record only when this returns true.
bool CRunStore::Begin(const CRunStart& start, long long& key)
{
    if (!m_Connection->Ready() || !m_Connection->Begin() ||
        !Insert(start, nullptr, start.imageSha256, key) ||
        !m_Connection->Run("COMMIT", {}, nullptr))
        return Fail("no record could be begun");
    return true;
}

StoreAnswer CRunStore::Number(long long key, const NumberedImage& image, unsigned long long& number)
{
    if (!m_Numbered) {
        snprintf(m_Why, sizeof m_Why, "no series was made ready");
        return StoreAnswer::Failed;
    }
    if (!m_Connection->Ready() || !m_Connection->Begin()) {
        Fail("no serial number could be taken");
        return StoreAnswer::Failed;
    }
    std::vector<SqlRow> taken;
    if (!m_Connection->Run(TAKE_NUMBER, {m_Series.name.c_str(), m_Limit.c_str()}, &taken)) {
        Fail("no serial number could be taken");
        return StoreAnswer::Failed;
    }
    // No row came back because next_number is past the last number or this station's limit.
    // Nothing was changed, and Abandon lets the transaction go.
    if (taken.empty()) {
        m_Connection->Abandon();
        snprintf(m_Why, sizeof m_Why, "the series \"%s\" is used up", m_Series.name.c_str());
        return StoreAnswer::UsedUp;
    }
    const std::string& numberText = taken[0][0];
    number = NumberOf(numberText);
    // Room for the 64 hex digits of a SHA-256 and the closing zero.
    char imageSha256[65] = {};
    // Called with the transaction still open, so other stations wanting a number of this series
    // wait until it returns. It should be quick.
    image(number, imageSha256);
    std::string id = std::to_string(key);
    // The increment and the record's number share one transaction: if this update fails, the
    // rollback also undoes the increment, and the number goes to the next station that asks.
    if (!m_Connection->Run(NUMBER_RUN,
                           {id.c_str(), m_Series.name.c_str(), numberText.c_str(), imageSha256},
                           nullptr) ||
        !m_Connection->Run("COMMIT", {}, nullptr)) {
        Fail("no serial number could be committed");
        return StoreAnswer::Failed;
    }
    return StoreAnswer::Done;
}

// In a transaction of its own: a statement that the station gave up while
// it waited for a lock is never committed after all when the lock goes.
bool CRunStore::End(long long key, const CRunEnd& end)
{
    // The parameters are bare pointers, so these strings must be named variables that live until
    // the statement has run.
    std::string id = std::to_string(key);
    std::string tries = std::to_string(end.tries);
    std::string pages = std::to_string(end.pages);
    std::string checksums = std::to_string(end.triesCk), rejects = std::to_string(end.triesEr);
    std::string silent = std::to_string(end.triesSilent);
    std::string failedPage = std::to_string(end.failedPage);
    // The failed page is sent as NULL unless pageFailed is set, which keeps a failure on page 0
    // apart from no failure at all.
    if (!m_Connection->Ready() || !m_Connection->Begin() ||
        !m_Connection->Run(END_RUN,
                           {id.c_str(), end.usbVendor, end.usbModel, end.usbSerial, end.outcome,
                            end.code, end.reason, end.ended, tries.c_str(), pages.c_str(),
                            checksums.c_str(), rejects.c_str(), silent.c_str(),
                            end.pageFailed ? failedPage.c_str() : nullptr, end.phase, end.boot,
                            end.bootText},
                           nullptr) ||
        !m_Connection->Run("COMMIT", {}, nullptr))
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
    // The record is already committed here, so if End fails it stays in the store as "unfinished".
    return End(key, end);
}
