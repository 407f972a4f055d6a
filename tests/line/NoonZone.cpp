// The line's tests count local days, and a test that ran across a local
// midnight would find its records on another day than the one it asks for.
// They run in a zone whose midnight is half a day away: the zone's offset
// makes it about noon there now. torvi-line, the stations and Chromium,
// started by the tests, take the zone from the environment.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

class NoonZone : public ::testing::Environment {
public:
    void SetUp() override
    {
        time_t now = time(nullptr);
        struct tm utc;
        gmtime_r(&now, &utc);
        // Hours ahead of UTC, from -11 to 12, that make it 12 o'clock now.
        int ahead = (12 - utc.tm_hour + 24) % 24;
        if (ahead > 12)
            ahead -= 24;
        // POSIX counts the offset west of Greenwich: "NZT-5" is 5 hours ahead.
        std::string zone = "NZT" + std::to_string(-ahead);
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
};

const ::testing::Environment* const NOON_ZONE = ::testing::AddGlobalTestEnvironment(new NoonZone);

}  // namespace
