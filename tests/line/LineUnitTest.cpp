// The parts of torvi-line that need no store: the local days and their
// bounds in UTC across zones and clock changes, the CSV fields, and the
// address to listen on.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "line/CsvText.h"
#include "line/LineOptions.h"
#include "line/LocalDay.h"

namespace {

// The zone of the process for one test, put back after it.
class Zone {
public:
    // Takes a POSIX TZ string, whose sign runs against the usual notation: "CET-1" is an hour
    // ahead of UTC, "EST5" five hours behind. The environment belongs to the whole process, so
    // nothing else may depend on the local time while a Zone lives.
    explicit Zone(const char* zone)
    {
        // The pointer leads into the environment, which setenv() may change, so the text is copied
        // before TZ is set.
        const char* was = getenv("TZ");
        m_Had = was != nullptr;
        if (m_Had)
            m_Was = was;
        setenv("TZ", zone, 1);
        // localtime_r() need not look at TZ again by itself; tzset() makes the C library take up
        // the new zone.
        tzset();
    }
    // Zones may nest: locals are destroyed in reverse order, so each puts back what it found and
    // the outermost restores the process's own.
    ~Zone()
    {
        if (m_Had)
            setenv("TZ", m_Was.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ, which means the system's zone, from one set to an empty text.
    bool m_Had = false;
    std::string m_Was;
};

// The end of a day is the start of the next, not its last millisecond. In the zone that skips
// midnight, standard time is UTC-3 and summer time UTC-2: 01:00 summer time is 03:00Z, and the
// next midnight is 02:00Z, 23 hours later.
TEST(LocalDay, BoundsAreTheLocalMidnightsInUtc)
{
    struct Case {
        const char* zone;
        const char* day;
        const char* from;
        const char* to;
    } cases[] = {
        {"UTC0", "2027-01-03", "2027-01-03T00:00:00.000Z", "2027-01-04T00:00:00.000Z"},
        // Central Europe: an hour ahead in winter, two in summer.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2027-01-03", "2027-01-02T23:00:00.000Z",
         "2027-01-03T23:00:00.000Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2027-07-01", "2027-06-30T22:00:00.000Z",
         "2027-07-01T22:00:00.000Z"},
        // The days of the clock changes: 23 and 25 hours.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2027-03-28", "2027-03-27T23:00:00.000Z",
         "2027-03-28T22:00:00.000Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2027-10-31", "2027-10-30T22:00:00.000Z",
         "2027-10-31T23:00:00.000Z"},
        // Behind UTC, and half an hour off it.
        {"EST5EDT,M3.2.0,M11.1.0", "2027-01-03", "2027-01-03T05:00:00.000Z",
         "2027-01-04T05:00:00.000Z"},
        {"IST-5:30", "2027-01-03", "2027-01-02T18:30:00.000Z", "2027-01-03T18:30:00.000Z"},
        // A clock that skips its midnight: the day begins at 01:00.
        {"XXX3YYY,M3.5.0/0,M10.5.0/0", "2027-03-28", "2027-03-28T03:00:00.000Z",
         "2027-03-29T02:00:00.000Z"},
        // The last day of a leap February.
        {"UTC0", "2028-02-29", "2028-02-29T00:00:00.000Z", "2028-03-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        // Set before the day is worked out and put back at the end of each round, so no case sees
        // the zone of another.
        Zone zone(c.zone);
        CLocalDay day;
        ASSERT_TRUE(ParseDay(c.day, day)) << c.day;
        CDayBounds bounds = BoundsOf(day);
        EXPECT_EQ(bounds.from, c.from) << c.zone << " " << c.day;
        EXPECT_EQ(bounds.to, c.to) << c.zone << " " << c.day;
        EXPECT_EQ(DayText(day), c.day);
    }
}

TEST(LocalDay, OnlyDaysOfTheCalendarAreDays)
{
    // 2027 is no leap year, 1969-12-31 lies just before the first day accepted below, and the last
    // text has full-width digits, which are not ASCII.
    for (const char* text : {"2027-02-29", "2027-02-30", "2027-13-01", "2027-00-10", "2027-01-00",
                             "2027-1-01", "2027-01-1", "27-01-01", "2027/01/01", "2027-01-01 ", "",
                             "today", "1969-12-31", "２０２７-01-01"}) {
        CLocalDay day;
        EXPECT_FALSE(ParseDay(text, day)) << text;
    }
    CLocalDay day;
    EXPECT_TRUE(ParseDay("2028-02-29", day));
    EXPECT_TRUE(ParseDay("1970-01-01", day));
}

// When the clocks go back, 00:30Z (UTC+2) and 01:30Z (UTC+1) both read 02:30, so hour 2 of that
// day covers two real hours. Milliseconds are cut, not rounded: 21:59:59.999Z stays 23:59:59.
TEST(LocalDay, StoreTimesInLocalHoursAndText)
{
    Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        const char* utc;
        // -1 marks a text that is not a store time; its local text is then empty.
        int hour;
        const char* local;
    } cases[] = {
        {"2027-01-02T23:30:00.000Z", 0, "2027-01-03 00:30:00"},
        {"2027-07-01T21:59:59.999Z", 23, "2027-07-01 23:59:59"},
        {"2027-10-31T00:30:00.000Z", 2, "2027-10-31 02:30:00"},
        {"2027-10-31T01:30:00.000Z", 2, "2027-10-31 02:30:00"},
        {"2027-01-03T12:00:00Z", 13, "2027-01-03 13:00:00"},
        {"not a time", -1, ""},
        {"2027-01-03 12:00:00.000Z", -1, ""},
        {"2027-02-30T12:00:00.000Z", -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalHour(c.utc), c.hour) << c.utc;
        EXPECT_EQ(LocalText(c.utc), c.local) << c.utc;
    }
    CLocalDay winter {2027, 1, 3}, summer {2027, 7, 1};
    EXPECT_EQ(ZoneOf(winter), "CET, UTC+01:00");
    EXPECT_EQ(ZoneOf(summer), "CEST, UTC+02:00");
    // The same day now gives another answer, as ZoneOf() goes by the process's zone at the time of
    // the call.
    Zone india("IST-5:30");
    EXPECT_EQ(ZoneOf(winter), "IST, UTC+05:30");
}

// Only the first character decides on the leading quote mark: "a=b" goes without, and so does a
// NUL followed by "=". That case gives its lengths (2 and 4) because a std::string made from a
// plain literal would end at the NUL.
TEST(CsvText, FieldsAreQuotedAndNeverFormulas)
{
    struct Case {
        std::string text;
        std::string field;
    } cases[] = {
        {"", "\"\""},
        {"/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
        {"a \"quoted\" name", "\"a \"\"quoted\"\" name\""},
        {"two\nlines, and a comma", "\"two\nlines, and a comma\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "\"'+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tcmd", "\"'\tcmd\""},
        {"\rcmd", "\"'\rcmd\""},
        {"a=b", "\"a=b\""},
        {std::string("\0=", 2), std::string("\"\0=\"", 4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
    EXPECT_EQ(CsvLine({"1", "=x", ""}), "\"1\",\"'=x\",\"\"\r\n");
}

// An IPv6 host needs its brackets, which are not part of the host returned; without them
// "::1:9000" is refused. Port 0 is accepted, 65535 is the highest.
TEST(LineOptions, ListenAddresses)
{
    struct Case {
        const char* text;
        bool good;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"localhost:65535", true, "localhost", 65535},
        {"[::1]:9000", true, "::1", 9000},
        {"::1:9000", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":8080", false, "", 0},
        {"8080", false, "", 0},
        {"127.0.0.1:80a", false, "", 0},
        {"[::1:80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        // Starts at a value no case expects, so that the case of port 0 passes only if
        // ParseListen() really sets it.
        int port = -1;
        EXPECT_EQ(ParseListen(c.text, host, port), c.good) << c.text;
        // For a refused text the host and port of the table are mere fillers; what ParseListen()
        // leaves in its arguments then is not tested.
        if (c.good) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
