#include "store/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const SUFFIXES[] = {"", "-wal", "-shm"};
// The last of them is the one SQLite maps into its memory.
constexpr int SHARED_MEMORY = 2;

}  // namespace

bool CStoreFiles::Remember(const char* path, char* why, size_t size)
{
    m_Changed.clear();
    for (int i = 0; i < FILES; ++i) {
        CFile& file = m_Files[i];
        file.path = std::string(path) + SUFFIXES[i];
        struct stat status;
        if (lstat(file.path.c_str(), &status) != 0) {
            snprintf(why, size, "its file %s cannot be looked at: %s", file.path.c_str(),
                     strerror(errno));
            return false;
        }
        file.device = status.st_dev;
        file.inode = status.st_ino;
        file.size = status.st_size;
    }
    return true;
}

// What became of `file`, or null when nothing did. Looked at by name,
// never opened: closing a descriptor of a file would let go of every lock
// that SQLite holds on it in this process. SQLite's map of the -shm reaches
// as far as the file did (it grows, never shrinks, while it is open): one
// now shorter would fault it.
const char* CStoreFiles::Changed(const CFile& file, bool sizeMatters, off_t& size)
{
    struct statx status;
    if (statx(AT_FDCWD, file.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0)
        return errno == ENOENT ? "was removed" : "can no longer be looked at";
    if (S_ISLNK(status.stx_mode))
        return "was replaced by a link";
    if (makedev(status.stx_dev_major, status.stx_dev_minor) != file.device ||
        status.stx_ino != file.inode)
        return "was replaced by another file";
    // A file system without these attributes has none of them set.
    if (status.stx_attributes & STATX_ATTR_IMMUTABLE)
        return "was made immutable (chattr +i)";
    if (status.stx_attributes & STATX_ATTR_APPEND)
        return "was made append-only (chattr +a)";
    size = off_t(status.stx_size);
    if (sizeMatters && size < file.size)
        return "was cut short";
    return nullptr;
}

bool CStoreFiles::Unchanged(char* why, size_t size)
{
    for (int i = 0; i < FILES && m_Changed.empty(); ++i) {
        CFile& file = m_Files[i];
        off_t now = 0;
        if (const char* changed = Changed(file, i == SHARED_MEMORY, now))
            m_Changed =
                "the store's file " + file.path + " " + changed + " while the station had it open";
        else if (now > file.size)
            file.size = now;
    }
    if (m_Changed.empty())
        return true;
    snprintf(why, size, "%s", m_Changed.c_str());
    return false;
}
