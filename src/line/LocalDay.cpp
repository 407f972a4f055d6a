#include "line/LocalDay.h"

#include <cstdio>
#include <cstring>

namespace {

bool Digits(const std::string& text, size_t at, size_t count)
{
    for (size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

int Number(const std::string& text, size_t at, size_t count)
{
    return std::stoi(text.substr(at, count));
}

// The moment of the day's local midnight plus `days`; mktime moves a
// midnight that a clock change skipped to the first instant after it.
time_t LocalMidnight(const CLocalDay& day, int days)
{
    struct tm local = {};
    local.tm_year = day.year - 1900;
    local.tm_mon = day.month - 1;
    local.tm_mday = day.day + days;
    local.tm_isdst = -1;
    return mktime(&local);
}

}  // namespace

bool ParseDay(const std::string& text, CLocalDay& day)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4) ||
        !Digits(text, 5, 2) || !Digits(text, 8, 2))
        return false;
    CLocalDay parsed {Number(text, 0, 4), Number(text, 5, 2), Number(text, 8, 2)};
    if (parsed.year < 1970 || parsed.month < 1 || parsed.month > 12 || parsed.day < 1)
        return false;
    // A day the calendar has comes back from timegm as it went in.
    struct tm check = {};
    check.tm_year = parsed.year - 1900;
    check.tm_mon = parsed.month - 1;
    check.tm_mday = parsed.day;
    time_t moment = timegm(&check);
    struct tm back;
    if (!gmtime_r(&moment, &back) || back.tm_mday != parsed.day || back.tm_mon != parsed.month - 1)
        return false;
    day = parsed;
    return true;
}

std::string DayText(const CLocalDay& day)
{
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d", day.year, day.month, day.day);
    return text;
}

CLocalDay Today()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return CLocalDay {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CDayBounds BoundsOf(const CLocalDay& day)
{
    return CDayBounds {UtcText(LocalMidnight(day, 0)), UtcText(LocalMidnight(day, 1))};
}

std::string ZoneOf(const CLocalDay& day)
{
    time_t noon = LocalMidnight(day, 0) + 12 * 3600;
    struct tm local;
    localtime_r(&noon, &local);
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    char text[64];
    snprintf(text, sizeof text, "%s, UTC%c%02ld:%02ld", local.tm_zone ? local.tm_zone : "", sign,
             offset / 3600, offset / 60 % 60);
    return text;
}

std::string UtcText(time_t moment)
{
    struct tm utc;
    gmtime_r(&moment, &utc);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

bool ParseUtc(const std::string& text, time_t& moment)
{
    // "YYYY-MM-DDTHH:MM:SS" at least; the milliseconds do not move the hour.
    if (text.size() < 19 || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return false;
    CLocalDay day;
    if (!ParseDay(text.substr(0, 10), day) || !Digits(text, 11, 2) || !Digits(text, 14, 2) ||
        !Digits(text, 17, 2))
        return false;
    struct tm utc = {};
    utc.tm_year = day.year - 1900;
    utc.tm_mon = day.month - 1;
    utc.tm_mday = day.day;
    utc.tm_hour = Number(text, 11, 2);
    utc.tm_min = Number(text, 14, 2);
    utc.tm_sec = Number(text, 17, 2);
    moment = timegm(&utc);
    return true;
}

int LocalHour(const std::string& utc)
{
    time_t moment;
    if (!ParseUtc(utc, moment))
        return -1;
    struct tm local;
    localtime_r(&moment, &local);
    return local.tm_hour;
}

std::string LocalText(const std::string& utc)
{
    time_t moment;
    if (!ParseUtc(utc, moment))
        return "";
    struct tm local;
    localtime_r(&moment, &local);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
