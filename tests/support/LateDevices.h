// Devices that answer later than the reply wait, as torvi-sim's options:
// one table for the runs in simulated time and those in real time.
#ifndef TORVI_TEST_LATE_DEVICES_H
#define TORVI_TEST_LATE_DEVICES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

struct LateCase {
    const char* name;
    std::vector<std::string> options;
    // Whether the flash must succeed: replies within the reply wait, or
    // late ones that the wait before the next page still catches.
    bool mustFlash;
};

inline void PrintTo(const LateCase& c, std::ostream* out)
{
    *out << c.name;
}

inline std::string LateCaseName(const ::testing::TestParamInfo<LateCase>& info)
{
    return info.param.name;
}

inline std::vector<LateCase> LateDevices()
{
    return {
        {"Late2500CkOnTwoPages",
         {"--late", "2500", "--fault", "1:1:ck", "--fault", "3:1:ck"},
         true},
        {"Late1500", {"--late", "1500", "--fault", "2:1:er"}, true},
        {"Late3000NoReply", {"--late", "3000", "--fault", "1:1:silent"}, true},
        {"Late2000NeighboursRejected",
         {"--late", "2000", "--fault", "1:1:silent", "--fault", "2:1:ck", "--fault", "2:2:er"},
         true},
        // A device busy writing its flash drops the frames that come
        // meanwhile, or answers them in turn.
        {"BusyDropping2500", {"--late", "2500", "--busy", "drop", "--fault", "1:1:silent"}, false},
        {"BusyDropping3000Rejected",
         {"--late", "3000", "--busy", "drop", "--fault", "2:1:ck", "--fault", "3:1:silent"},
         false},
        {"BusyQueueing2000", {"--late", "2000", "--busy", "queue", "--fault", "1:1:silent"}, true},
    };
}

// The cases of LateDevices() that `names` names.
inline std::vector<LateCase> LateDevices(const std::vector<std::string>& names)
{
    std::vector<LateCase> picked;
    for (const LateCase& c : LateDevices())
        if (std::find(names.begin(), names.end(), c.name) != names.end())
            picked.push_back(c);
    return picked;
}

#endif
