/*
 * Compares stat fields first and hashes the file only when they have changed, so an untouched file
 * costs one stat per look. The digest decides: a rewrite with the pinned bytes is no change.
 */
#include "station/HexFileCheck.h"

#include <cstdio>
#include <cstring>

#include "flasher/TextFile.h"
#include "serial/LineTime.h"
#include "station/Sha256.h"

namespace {

bool Same(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

CHexFileCheck::CHexFileCheck(const char* path, const char* pinned)
{
    snprintf(m_Path, sizeof m_Path, "%s", path);
    snprintf(m_Pinned, sizeof m_Pinned, "%s", pinned);
    stat(m_Path, &m_Seen);
    m_LastLook = MonotonicSeconds();
}

bool CHexFileCheck::Differs(char* digest, bool now)
{
    double time = MonotonicSeconds();
    if (!now && time - m_LastLook < CHECK_SECONDS)
        return false;
    m_LastLook = time;
    struct stat status = {};
    // Zeros stand for a missing file, in the constructor's m_Seen too: a file that vanishes is a
    // change once, and one still missing is none.
    if (stat(m_Path, &status) != 0)
        memset(&status, 0, sizeof status);
    if (Same(status, m_Seen))
        return false;
    // Kept before the read, so that a write during the hashing shows as a new change at the next
    // look.
    m_Seen = status;
    bool read = Read(digest);
    if (read && strcmp(digest, m_Pinned) == 0) {
        m_Told = false;  // back as it was
        return false;
    }
    if (!read)
        digest[0] = '\0';
    // Once told, nothing more is told until the pinned bytes are back.
    bool tell = !m_Told;
    m_Told = true;
    return tell;
}

// Opened as the loader opens it: a FIFO or a device put there never
// blocks the station.
bool CHexFileCheck::Read(char* digest) const
{
    char reason[REASON_TEXT_SIZE];
    FILE* file = OpenTextFile(m_Path, reason, sizeof reason);
    if (!file)
        return false;
    bool whole = Sha256OfStream(file, digest);
    fclose(file);
    return whole;
}
