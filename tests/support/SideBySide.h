// The cases of a table that wait (on devices, on programs, on their
// timeouts) and share nothing, run at once rather than one after another.
#ifndef TORVI_TEST_SIDE_BY_SIDE_H
#define TORVI_TEST_SIDE_BY_SIDE_H

#include <thread>
#include <vector>

// Runs `check` for every case of `cases`, each on a thread of its own, and
// returns once all have ended. GoogleTest's assertions hold on any thread:
// a fatal failure ends its own case, SCOPED_TRACE names the case of its
// thread. A case makes its own folders, emulators and processes, and ends
// them: a child of the suite ends with the thread that started it.
template <typename Cases, typename Check>
void EachSideBySide(const Cases& cases, const Check& check)
{
    std::vector<std::thread> running;
    for (const auto& one : cases)
        running.emplace_back([&check, &one] { check(one); });
    for (std::thread& thread : running)
        thread.join();
}

#endif
