// The station's flasher as a view of the link: its pauses.
#include <gtest/gtest.h>

#include "SimulatedClock.h"
#include "flasher/LinkTimings.h"
#include "station/StationTorvi.h"

namespace {

// The pauses of the link run on the line's clock, as its waits do: in
// simulated time each moves the clock by exactly its length.
TEST(StationTorviPause, RunsOnTheLineClock)
{
    SimulatedClock clock(1);
    clock.Join(LineEnd::Host);
    CStationTorvi station;
    for (unsigned milliseconds : {CONNECT_PAUSE_MS, TRY_PAUSE_MS, 1u, 0u}) {
        long long before = clock.Microseconds();
        station.TimeWait(milliseconds);
        EXPECT_EQ(clock.Microseconds() - before, milliseconds * 1000ll) << milliseconds;
    }
    clock.Leave();
}

}  // namespace
