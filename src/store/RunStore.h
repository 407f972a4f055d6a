// The run store: one record for each device a station flashes, and the
// series of serial numbers they are given, kept in a database that the
// stations of a line share. A record is made as the device's run begins; a
// number is taken for it, in one committed transaction, once the device's
// boot loader has answered and before its first page frame: so a board
// that never answers uses up no number, and no number is ever given twice,
// whatever becomes of a station or its run. A record that was never
// completed (its station was killed) keeps the outcome "unfinished"; a
// failed run's number stays with its failed record.
//
// The same store for both kinds of database: an SQLite file for the
// stations of one machine, PostgreSQL for a line of several (OpenStore).
#ifndef TORVI_STORE_RUN_STORE_H
#define TORVI_STORE_RUN_STORE_H

#include <functional>
#include <memory>
#include <string>

#include "store/SqlConnection.h"

// The highest serial number any store keeps: a signed 64-bit column, and
// the next number after it.
constexpr unsigned long long STORE_NUMBER_LIMIT = 9223372036854775806ULL;

// A series of serial numbers as a station asks for it. `limit`: the highest
// number the station can write.
struct CSeriesRequest {
    std::string name;
    bool hasFirst = false;
    unsigned long long first = 0;
    bool hasLast = false;
    unsigned long long last = 0;
    unsigned long long limit = STORE_NUMBER_LIMIT;
    // The layout its numbers are written in: the format's name ("u32le")
    // and the address in the image.
    std::string format;
    unsigned address = 0;
};

// What a record holds from its start; texts are valid UTF-8.
struct CRunStart {
    const char* host = "";
    const char* station = "";
    const char* device = "";
    const char* hexPath = "";
    const char* hexSha256 = "";
    // The image's digest of a run without a number.
    const char* imageSha256 = "";
    const char* started = "";
};

// What a record is completed with.
struct CRunEnd {
    const char* usbVendor = nullptr;
    const char* usbModel = nullptr;
    const char* usbSerial = nullptr;
    const char* outcome = "";
    const char* code = "";
    const char* reason = "";
    const char* ended = "";
    unsigned tries = 0;
    unsigned pages = 0;
    // The tries by the device's reply: "CK", "ER", none.
    unsigned triesCk = 0;
    unsigned triesEr = 0;
    unsigned triesSilent = 0;
    // The page that was not accepted, when one failed.
    bool pageFailed = false;
    unsigned failedPage = 0;
    const char* phase = "";
    // The boot check's result and what the application wrote (null: none).
    const char* boot = "not-checked";
    const char* bootText = nullptr;
};

enum class StoreAnswer { Done, UsedUp, Failed };

// Given the number taken, writes the digest (65 bytes) of the image that
// carries it.
using NumberedImage = std::function<void(unsigned long long number, char* imageSha256)>;

class CRunStore {
public:
    explicit CRunStore(std::unique_ptr<CSqlConnection> connection);

    // Makes the schema, on first use. False with Why().
    bool Prepare();
    // Makes the series of `request` ready: begun when the store has none of
    // that name and the request gives its first number, else checked
    // against the one in the store. False with Why() when it is unknown,
    // differs, is written in another layout, does not fit the limit, or is
    // used up.
    bool UseSeries(const CSeriesRequest& request);
    // Makes a record, without a number, and sets `key`. False with Why().
    bool Begin(const CRunStart& start, long long& key);
    // Takes the next number of the series made ready for the record `key`,
    // in one committed transaction with the record's number and the digest
    // of the image that carries it (`image` is told the number). `number`
    // is set on Done. UsedUp: the series has no number left.
    StoreAnswer Number(long long key, const NumberedImage& image, unsigned long long& number);
    // Completes the record `key`.
    bool End(long long key, const CRunEnd& end);
    // A run that never began (refused or cancelled before its worker): its
    // record made and completed.
    bool Record(const CRunStart& start, const CRunEnd& end);
    // Ends the waits of its statements once `giveUp` answers true
    // (CSqlConnection::GiveUpWhen).
    void GiveUpWhen(std::function<bool()> giveUp) { m_Connection->GiveUpWhen(std::move(giveUp)); }
    const char* Why() const { return m_Why; }

private:
    bool Fail(const char* what);
    bool CheckSeries(const SqlRow& stored, const CSeriesRequest& request);
    bool CheckLayout(const SqlRow& stored, const CSeriesRequest& request);
    bool Insert(const CRunStart& start, const char* number, const char* imageSha256,
                long long& key);

    std::unique_ptr<CSqlConnection> m_Connection;
    bool m_Numbered = false;
    CSeriesRequest m_Series;
    std::string m_Limit;
    char m_Why[600] = {};
};

// The store that `where` names: postgresql://... (or postgres://..., the
// scheme in any case), or an SQLite file. Null with `why`, which shows no
// password, when it cannot be opened or made ready.
std::unique_ptr<CRunStore> OpenStore(const char* where, char* why, size_t size);

// Whether `where` names a PostgreSQL database rather than a file.
bool IsPostgresUrl(const char* where);

#endif
