/*
 * Evaluates the pages held by the device: counts those received and lists those that differ from
 * an expected image.
 */
#include "sim/Report.h"

#include <algorithm>

namespace torvisim {

std::size_t Report::PagesReceived() const
{
    return static_cast<std::size_t>(std::count(received.begin(), received.end(), true));
}

std::vector<unsigned> Report::MissingPages(const std::uint8_t* expected, unsigned first,
                                           unsigned last) const
{
    std::vector<unsigned> missing;
    // The second bound keeps a too large `last` inside the image; `first` above `last` gives an
    // empty list.
    for (unsigned page = first; page <= last && page < PAGE_COUNT; ++page) {
        const std::size_t at = page * PAGE_SIZE;
        const bool same =
            std::equal(image.begin() + at, image.begin() + at + PAGE_SIZE, expected + at);
        if (!received[page] || !same)
            missing.push_back(page);
    }
    return missing;
}

}  // namespace torvisim
