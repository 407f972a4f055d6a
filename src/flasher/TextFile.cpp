#include "flasher/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/FileFacts.h"

namespace {

constexpr unsigned NAME_TRIES = 100;
constexpr unsigned UNIQUE_CHARACTERS = 6;

// Why a file or folder could not be written, for "... not written: ".
const char* WriteFailure(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "the folder or the file is not writable for this user";
    case EROFS:
        return "the file system is mounted read-only";
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file size limit (ulimit -f) was reached";
    default:
        return strerror(error);
    }
}

void Describe(char* reason, size_t size, const char* text)
{
    snprintf(reason, size, "%s", text);
}

// Six letters or digits that differ from run to run and from call to call.
void UniqueSuffix(char* suffix)
{
    static unsigned calls;
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The counter changes the mix even when two calls read the same clock value. A name that is
    // taken all the same costs CreateBeside only another try.
    unsigned long value = (unsigned long)now.tv_nsec ^ ((unsigned long)getpid() << 20) ^
                          ((unsigned long)++calls * 2654435761ul);
    const char* const letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (unsigned i = 0; i < UNIQUE_CHARACTERS; ++i) {
        suffix[i] = letters[value % 36];
        // Division alone would soon reach zero: 40 would give 'e', 'b' and then only 'a'. Adding
        // the seconds keeps the later characters varied.
        value = value / 36 + (unsigned long)now.tv_sec * 7919u;
    }
    suffix[UNIQUE_CHARACTERS] = '\0';
}

void NotRegular(const char* path, mode_t mode, char* reason, size_t size)
{
    snprintf(reason, size, "%s is %s, not a regular file", path, KindOf(mode));
}

// A file that is not there needs no more words than its caller's text.
void CannotRead(const char* path, int error, char* reason, size_t size)
{
    // For ENOENT and ENOTDIR `reason` is left untouched, so it stays empty as OpenTextFile set it.
    if (error == EACCES)
        snprintf(reason, size, "%s cannot be read: permission denied", path);
    else if (error != ENOENT && error != ENOTDIR)
        snprintf(reason, size, "%s cannot be read: %s", path, strerror(error));
}

size_t FolderLength(const char* path)
{
    const char* slash = strrchr(path, '/');
    // The slash is counted: "conf/app.hex" gives 5, and a bare name gives 0, which puts the
    // temporary file in the current folder.
    return slash ? size_t(slash - path) + 1 : 0;
}

}  // namespace

int ReadLine(char* line, FILE* file)
{
    unsigned position = 0;
    bool tooLong = false;
    for (;;) {
        int c = fgetc(file);
        if (c == EOF)
            return LINE_END_OF_INPUT;
        if (position < LINE_BUFFER_SIZE - 2)
            line[position++] = char(c);
        else if (c != '\n')
            tooLong = true;
        else if (!tooLong)
            line[position++] = char(c);
        if (c == '\n')
            break;
    }
    line[position] = '\0';
    return tooLong ? LINE_TOO_LONG : LINE_READ;
}

bool TextBeforeLineEnd(const char* line, size_t& length)
{
    size_t all = strlen(line);
    if (all == 0 || line[all - 1] != '\n')
        return false;
    length = all - 1;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    return true;
}

FILE* OpenTextFile(const char* path, char* reason, size_t reasonSize)
{
    reason[0] = '\0';
    // Nothing but a regular file is opened at all: opening a device can
    // already change its state.
    struct stat named;
    if (stat(path, &named) != 0) {
        CannotRead(path, errno, reason, reasonSize);
        return nullptr;
    }
    if (!S_ISREG(named.st_mode)) {
        NotRegular(path, named.st_mode, reason, reasonSize);
        return nullptr;
    }
    // O_NONBLOCK keeps open from waiting on a FIFO that took the name since the stat, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    int handle = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        CannotRead(path, errno, reason, reasonSize);
        return nullptr;
    }
    // The name may have been given to something else in between.
    struct stat opened = {};
    if (fstat(handle, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        NotRegular(path, opened.st_mode, reason, reasonSize);
        close(handle);
        return nullptr;
    }
    // On success the FILE owns the handle and fclose closes both; on failure the handle is still
    // ours to close.
    FILE* file = fdopen(handle, "r");
    if (!file) {
        CannotRead(path, errno, reason, reasonSize);
        close(handle);
    }
    return file;
}

FILE* CreateBeside(const char* path, char* temporary, size_t temporarySize, char* reason,
                   size_t reasonSize)
{
    struct stat present;
    bool regular = false;
    // lstat sees a link itself, not its target, because the later rename replaces the link.
    // `present` is read further down only when `regular` is true.
    if (lstat(path, &present) == 0) {
        if (!S_ISREG(present.st_mode) && !S_ISLNK(present.st_mode)) {
            snprintf(reason, reasonSize, "it is %s, not a regular file", KindOf(present.st_mode));
            return nullptr;
        }
        regular = S_ISREG(present.st_mode);
        // A rename needs write permission on the folder, not on the file, so without this test a
        // file of mode 0444 could be replaced.
        if (regular && (present.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            snprintf(reason, reasonSize, "it is read-only (mode %04o)",
                     unsigned(present.st_mode & 07777));
            return nullptr;
        }
    }
    size_t folder = FolderLength(path);
    for (unsigned tries = 0; tries < NAME_TRIES; ++tries) {
        char suffix[UNIQUE_CHARACTERS + 1];
        UniqueSuffix(suffix);
        int length =
            snprintf(temporary, temporarySize, "%.*s.torviflash-%s", int(folder), path, suffix);
        // snprintf returns the length the whole name needs, so a value of `temporarySize` or more
        // means it was cut.
        if (length < 0 || size_t(length) >= temporarySize) {
            Describe(reason, reasonSize, "its folder's name is too long");
            return nullptr;
        }
        int handle = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (handle < 0 && errno == EEXIST)
            continue;
        if (handle < 0) {
            Describe(reason, reasonSize, WriteFailure(errno));
            return nullptr;
        }
        // The umask cuts the 0666 given to open, so the old file's rights are applied separately;
        // 0777 leaves out its set-ID and sticky bits.
        if (regular)
            fchmod(handle, present.st_mode & 0777);
        FILE* file = fdopen(handle, "w");
        if (!file) {
            Describe(reason, reasonSize, strerror(errno));
            close(handle);
            unlink(temporary);
        }
        return file;
    }
    Describe(reason, reasonSize, "no free name for a temporary file was found in its folder");
    return nullptr;
}

bool ReplaceWith(FILE* file, const char* temporary, const char* path, char* reason,
                 size_t reasonSize)
{
    int error = 0;
    // EIO stands in for a zero errno, so that a failed write cannot pass as success.
    if (fflush(file) != 0 || ferror(file))
        error = errno != 0 ? errno : EIO;
    else if (fsync(fileno(file)) != 0)
        error = errno;
    // fclose comes first in the condition so that it runs after an earlier error too; the first
    // error is the one reported.
    if (fclose(file) != 0 && error == 0)
        error = errno;
    // Renaming comes last: `path` must not name the new file before its data is synced and closed.
    if (error == 0 && rename(temporary, path) != 0)
        error = errno;
    if (error == 0)
        return true;
    unlink(temporary);
    Describe(reason, reasonSize, WriteFailure(error));
    return false;
}
