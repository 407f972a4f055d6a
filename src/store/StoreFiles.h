// The files of an SQLite store as a station opened them: the database and
// its -wal and -shm beside it. SQLite holds them open by descriptor, so a
// file removed or put in another's place goes unseen by it: the station
// would go on giving numbers from files that no other station reads, and
// another station would give them again. A file made immutable or
// append-only, or a -shm cut short, would fault SQLite's memory map of it
// (SIGBUS) at its next write. So the station looks at them before each
// transaction and after each commit; once they differ, they stay refused.
#ifndef TORVI_STORE_STORE_FILES_H
#define TORVI_STORE_STORE_FILES_H

#include <sys/types.h>

#include <string>

class CStoreFiles {
public:
    // Notes the files of the store `path` as they are now. False with
    // `why` when one is not there or cannot be looked at.
    bool Remember(const char* path, char* why, size_t size);
    // Whether they are still the ones remembered, whole and writable; false
    // with `why`, now and at every later look, once one is not.
    bool Unchanged(char* why, size_t size);

private:
    struct CFile {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
    };
    static constexpr int FILES = 3;
    static const char* Changed(const CFile& file, bool sizeMatters, off_t& size);

    CFile m_Files[FILES];
    std::string m_Changed;
};

#endif
