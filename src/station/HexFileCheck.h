// In watch mode the station runs for days with the image it pinned at its
// start: this looks, now and then, whether the HEX file on disk still
// holds the bytes that were read then, so that the line can be told when
// it does not.
#ifndef TORVI_STATION_HEX_FILE_CHECK_H
#define TORVI_STATION_HEX_FILE_CHECK_H

#include <sys/stat.h>

#include "station/PinnedImage.h"

class CHexFileCheck {
public:
    // `path` as the station was given it; `pinned` the digest of the bytes
    // it read.
    CHexFileCheck(const char* path, const char* pinned);
    // True once for each change of the file on disk to other bytes than the
    // pinned ones; `digest` then holds theirs, or is empty when the file
    // cannot be read. Looks at most every CHECK_SECONDS, or at once with
    // `now` (as a device starts).
    bool Differs(char* digest, bool now = false);

    static constexpr double CHECK_SECONDS = 2;

private:
    bool Read(char* digest) const;

    char m_Path[PATH_SIZE];
    char m_Pinned[SHA256_TEXT_SIZE];
    struct stat m_Seen = {};
    bool m_Told = false;
    double m_LastLook = 0;
};

#endif
