// Banner texts shown when the program starts.
#ifndef TORVI_ABOUT_H
#define TORVI_ABOUT_H

namespace {
const char* const TORVIAbout = "TORVI Flash Tool\nVersion 1.2";

const char* const LICENSE =
    "Copyright (c) the TORVI Flash authors.\n"
    "TORVI Flash is free software under the MIT licence; see the file LICENSE.\n"
    "It comes without any warranty.\n";
}  // namespace

#endif
