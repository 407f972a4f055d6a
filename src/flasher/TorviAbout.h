// Banner texts shown when the program starts.
#ifndef TORVI_ABOUT_H
#define TORVI_ABOUT_H

#include "flasher/TorviVersion.h"

// Holds constant texts; the version is joined on by literal concatenation, so TORVI_VERSION must
// expand to a string literal.
inline constexpr const char* TORVIAbout = "TORVI Flash Tool\nVersion " TORVI_VERSION;

inline constexpr const char* LICENSE =
    "Copyright (c) the TORVI Flash authors.\n"
    "TORVI Flash is free software under the MIT licence; see the file LICENSE.\n"
    "It comes without any warranty.\n";

#endif
