/*
 * Open accepts only a regular file, and Append then locks, writes, syncs and unlocks for each
 * record. A failure leaves its text in m_Why, and without an open handle Append returns false at
 * once.
 */
#include "station/ProductionLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

CProductionLog::~CProductionLog()
{
    if (m_Handle >= 0)
        close(m_Handle);
}

bool CProductionLog::Open(const char* path)
{
    // O_NONBLOCK keeps a FIFO without a reader from holding up the open.
    m_Handle = open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (m_Handle < 0) {
        // O_NOFOLLOW fails on a link with ELOOP, whose text says nothing of
        // why a link is refused.
        struct stat status;
        // A chain of links in the folders gives ELOOP too, so lstat confirms that the name itself
        // is the link.
        if (errno == ELOOP && lstat(path, &status) == 0 && S_ISLNK(status.st_mode))
            snprintf(m_Why, sizeof m_Why,
                     "it is a symbolic link, and the log is never written through one: name "
                     "the file itself");
        else
            snprintf(m_Why, sizeof m_Why, "%s", strerror(errno));
        return false;
    }
    struct stat status;
    // Asked of the open handle, so the answer is about the very file that gets written.
    if (fstat(m_Handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        snprintf(m_Why, sizeof m_Why, "not a regular file");
        close(m_Handle);
        m_Handle = -1;
        return false;
    }
    return true;
}

bool CProductionLog::Append(const char* record, size_t length)
{
    if (m_Handle < 0)
        return false;
    while (flock(m_Handle, LOCK_EX) != 0) {
        if (errno != EINTR) {
            snprintf(m_Why, sizeof m_Why, "cannot lock it: %s", strerror(errno));
            return false;
        }
    }
    ssize_t written;
    do
        written = write(m_Handle, record, length);
    while (written < 0 && errno == EINTR);
    bool whole = written == ssize_t(length);
    if (!whole) {
        // A short write on a full disk: the piece is taken back, so that the
        // log holds whole records only.
        int error = written < 0 ? errno : ENOSPC;
        struct stat status;
        // Under the lock the piece is the end of the file: 120 bytes written onto 1000 make 1120,
        // cut back to 1000.
        if (written > 0 && fstat(m_Handle, &status) == 0)
            (void)!ftruncate(m_Handle, status.st_size - written);
        snprintf(m_Why, sizeof m_Why, "cannot write it: %s", strerror(error));
    }
    bool durable = whole && fdatasync(m_Handle) == 0;
    if (whole && !durable)
        snprintf(m_Why, sizeof m_Why, "cannot make it durable: %s", strerror(errno));
    flock(m_Handle, LOCK_UN);
    return durable;
}
