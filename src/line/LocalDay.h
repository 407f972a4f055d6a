// The line's days are the local days of the machine that shows them; the
// store's times are UTC texts, "YYYY-MM-DDTHH:MM:SS.mmmZ". A day becomes the
// two UTC texts of its local midnights, so that a query of the day is a
// range on `started` that its index answers.
#ifndef TORVI_LINE_LOCAL_DAY_H
#define TORVI_LINE_LOCAL_DAY_H

#include <ctime>
#include <string>

struct CLocalDay {
    int year = 0, month = 0, day = 0;
};

// A day as "YYYY-MM-DD", and only a day of the calendar.
bool ParseDay(const std::string& text, CLocalDay& day);
std::string DayText(const CLocalDay& day);
CLocalDay Today();

// The UTC texts of the day's start (its local midnight, or the first
// instant after it where midnight does not exist) and of the next day's.
struct CDayBounds {
    std::string from, to;
};
CDayBounds BoundsOf(const CLocalDay& day);

// The zone as the page says it: its abbreviation and its offset at the
// day's noon, such as "CET, UTC+01:00".
std::string ZoneOf(const CLocalDay& day);

// The UTC text of a moment, as the store writes it.
std::string UtcText(time_t moment);
// A store's UTC text as a moment; false when it is no such text.
bool ParseUtc(const std::string& text, time_t& moment);
// The local hour (0-23) of a store's UTC text; -1 when it is none.
int LocalHour(const std::string& utc);
// A store's UTC text in local time, "YYYY-MM-DD HH:MM:SS"; empty when it
// is none.
std::string LocalText(const std::string& utc);

#endif
