#include "serial/PortReason.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/FileFacts.h"

namespace {

constexpr size_t HOLDERS_SIZE = 256;
constexpr size_t NAME_SIZE = 64;
constexpr size_t PROC_PATH_SIZE = 128;
constexpr size_t LOCKS_LINE_SIZE = 256;

// Adds to a text that has `size` bytes of room, cutting what does not fit.
void Append(char* text, size_t size, const char* format, ...)
{
    size_t used = strnlen(text, size);
    if (used + 1 >= size)
        return;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text + used, size - used, format, arguments);
    va_end(arguments);
}

bool IsNumber(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (!isdigit((unsigned char)*text))
            return false;
    return true;
}

// A device is one file whatever name leads to it; another file is the same
// inode on the same file system.
bool SameFile(const struct stat& a, const struct stat& b)
{
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "name (process 123)", added to the list with a comma before it; a
// process that holds the device more than once is named once.
void AddHolder(char* list, size_t size, long pid)
{
    char mark[32];
    snprintf(mark, sizeof mark, "(process %ld)", pid);
    if (strstr(list, mark) != nullptr)
        return;
    char path[PROC_PATH_SIZE];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    char name[NAME_SIZE] = "";
    FILE* comm = fopen(path, "r");
    if (comm) {
        if (!fgets(name, sizeof name, comm))
            name[0] = '\0';
        fclose(comm);
    }
    name[strcspn(name, "\n")] = '\0';
    Append(list, size, "%s%s (process %ld)", list[0] != '\0' ? ", " : "",
           name[0] != '\0' ? name : "a program", pid);
}

// The processes whose flock(2) lock is on the device, as /proc/locks lists
// them by the device's file system and inode.
void LockHolders(const struct stat& device, char* list, size_t size)
{
    FILE* locks = fopen("/proc/locks", "r");
    if (!locks)
        return;
    char line[LOCKS_LINE_SIZE];
    while (fgets(line, sizeof line, locks)) {
        char kind[16];
        long pid;
        unsigned major, minor;
        unsigned long inode;
        if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) !=
                5 ||
            strcmp(kind, "FLOCK") != 0)
            continue;
        if (makedev(major, minor) == device.st_dev && inode == device.st_ino)
            AddHolder(list, size, pid);
    }
    fclose(locks);
}

// The pseudo-terminal slaves' device numbers, and the multiplexer whose
// descriptors are their masters.
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_LAST_MAJOR = 143;
constexpr unsigned PTY_MULTIPLEXER_MAJOR = 5;
constexpr unsigned PTY_MULTIPLEXER_MINOR = 2;

// The index of the pseudo-terminal whose slave `device` is, or -1.
long PtyIndex(const struct stat& device)
{
    unsigned number = major(device.st_rdev);
    if (!S_ISCHR(device.st_mode) || number < PTY_SLAVE_FIRST_MAJOR || number > PTY_SLAVE_LAST_MAJOR)
        return -1;
    return long(number - PTY_SLAVE_FIRST_MAJOR) * 256 + long(minor(device.st_rdev));
}

// Whether descriptor `fd` of process `pid`, open on the multiplexer, is the
// master of pseudo-terminal `index`, as its fdinfo tells.
bool IsMasterOf(const char* pid, const char* fd, long index)
{
    char path[PROC_PATH_SIZE + NAME_MAX];
    snprintf(path, sizeof path, "/proc/%s/fdinfo/%s", pid, fd);
    FILE* info = fopen(path, "r");
    if (!info)
        return false;
    char line[LOCKS_LINE_SIZE];
    long found = -1;
    while (found < 0 && fgets(line, sizeof line, info))
        if (sscanf(line, "tty-index: %ld", &found) != 1)
            found = -1;
    fclose(info);
    return found == index;
}

// What one process holds of the device: the device itself, and the master
// side when the device is a pseudo-terminal's slave. The master is the
// line's far end (a device emulator), not another reader of the line.
struct CHolding {
    bool device = false;
    bool farEnd = false;
};

CHolding HoldingOf(const char* pid, const struct stat& device)
{
    CHolding holding;
    char folder[sizeof "/proc//fd" + NAME_MAX];
    snprintf(folder, sizeof folder, "/proc/%s/fd", pid);
    DIR* handles = opendir(folder);
    if (!handles)
        return holding;  // another user's process: /proc does not show it
    const long index = PtyIndex(device);
    const dev_t multiplexer = makedev(PTY_MULTIPLEXER_MAJOR, PTY_MULTIPLEXER_MINOR);
    while (struct dirent* entry = readdir(handles)) {
        char path[sizeof folder + 1 + sizeof entry->d_name];
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        struct stat opened;
        if (!IsNumber(entry->d_name) || stat(path, &opened) != 0)
            continue;
        if (SameFile(opened, device))
            holding.device = true;
        else if (index >= 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == multiplexer &&
                 IsMasterOf(pid, entry->d_name, index))
            holding.farEnd = true;
    }
    closedir(handles);
    return holding;
}

// The other processes that hold the device open, as fuser(1) finds them;
// with `leaveOutFarEnd`, not those that hold a pseudo-terminal's master.
void OpenHolders(const struct stat& device, char* list, size_t size, bool leaveOutFarEnd = false)
{
    DIR* processes = opendir("/proc");
    if (!processes)
        return;
    const long self = long(getpid());
    while (struct dirent* entry = readdir(processes)) {
        if (!IsNumber(entry->d_name) || atol(entry->d_name) == self)
            continue;
        CHolding holding = HoldingOf(entry->d_name, device);
        if (holding.device && !(leaveOutFarEnd && holding.farEnd))
            AddHolder(list, size, atol(entry->d_name));
    }
    closedir(processes);
}

void HeldByAnother(char* reason, size_t size, const char* device, bool locked)
{
    char holders[HOLDERS_SIZE] = "";
    struct stat info;
    if (stat(device, &info) == 0) {
        if (locked)
            LockHolders(info, holders, sizeof holders);
        if (holders[0] == '\0')
            OpenHolders(info, holders, sizeof holders);
    }
    if (holders[0] != '\0')
        snprintf(reason, size,
                 "The device is held by another program: %s; end it or wait "
                 "until it is done.",
                 holders);
    else
        snprintf(reason, size,
                 "The device is held by another program; \"fuser -v %s\" shows "
                 "which.",
                 device);
}

void PermissionDenied(char* reason, size_t size, const char* device)
{
    struct stat info;
    char group[GROUP_NAME_SIZE];
    if (stat(device, &info) == 0 && info.st_gid != 0 && GroupName(info.st_gid, group, sizeof group))
        snprintf(reason, size,
                 "Permission denied: the device belongs to the group %s; add your "
                 "user to it (sudo usermod -aG %s $USER) and log in again.",
                 group, group);
    else
        snprintf(reason, size,
                 "Permission denied: serial devices usually belong to the group "
                 "dialout; add your user to it (sudo usermod -aG dialout $USER) "
                 "and log in again.");
}

// What was named instead of a terminal; at the port, a device that is none
// is another kind of device.
const char* NamedKind(const char* device)
{
    struct stat info;
    if (stat(device, &info) != 0)
        return "something";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "another kind of device";
    return KindOf(info.st_mode);
}

bool IsSocket(const char* device)
{
    struct stat info;
    return stat(device, &info) == 0 && S_ISSOCK(info.st_mode);
}

const char* const UNPLUGGED = "No such device: the adapter is unplugged or has another name now; "
                              "\"ls -l /dev/serial/by-id/\" lists those plugged in.";
const char* const NOT_OPEN = "The port is not open.";
const char* const WENT_AWAY =
    "The device went away: the adapter was unplugged or the line hung up; plug it in and "
    "flash again.";

void OpenFailure(char* reason, size_t size, int error, const char* device)
{
    if (device[0] == '\0') {
        snprintf(reason, size, "No serial device was named.");
        return;
    }
    switch (error) {
    case EACCES:
    case EPERM:
        PermissionDenied(reason, size, device);
        break;
    case EBUSY:
        HeldByAnother(reason, size, device, false);
        break;
    case EWOULDBLOCK:
        HeldByAnother(reason, size, device, true);
        break;
    case ENXIO:
        // A socket cannot be opened: open(2) fails as for a device whose
        // adapter has gone.
        if (IsSocket(device)) {
            snprintf(reason, size, "Not a terminal: a socket was named, not a serial device.");
            break;
        }
        [[fallthrough]];
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
        snprintf(reason, size, "%s", UNPLUGGED);
        break;
    case EISDIR:
        snprintf(reason, size, "Not a terminal: a folder was named, not a serial device.");
        break;
    default:
        snprintf(reason, size, "The system reports: %s.", strerror(error));
        break;
    }
}

void SettingsFailure(char* reason, size_t size, int error, const char* device)
{
    if (error == ENOTTY || error == EINVAL)
        snprintf(reason, size, "Not a terminal: %s was named, not a serial device.",
                 NamedKind(device));
    else if (error == EIO || error == ENXIO || error == ENODEV)
        snprintf(reason, size, "%s", WENT_AWAY);
    else
        snprintf(reason, size, "The system reports: %s.", strerror(error));
}

}  // namespace

void DescribeOtherReaders(char* reason, size_t size, const char* device)
{
    reason[0] = '\0';
    char holders[HOLDERS_SIZE] = "";
    struct stat info;
    if (stat(device, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)))
        OpenHolders(info, holders, sizeof holders, true);
    if (holders[0] != '\0')
        snprintf(reason, size,
                 "Another program has the device open too and may take the device's answers: "
                 "%s; end it and flash again.",
                 holders);
}

void DescribePortFailure(char* reason, size_t size, PortStep step, int error, const char* device)
{
    reason[0] = '\0';
    switch (step) {
    case PortStep::Name:
        snprintf(reason, size,
                 "The name is longer than the 255 characters a device name may have.");
        break;
    case PortStep::Open:
        OpenFailure(reason, size, error, device);
        break;
    case PortStep::Settings:
        SettingsFailure(reason, size, error, device);
        break;
    case PortStep::Read:
    case PortStep::Write:
        if (error == EBADF)
            snprintf(reason, size, "%s", NOT_OPEN);
        else if (error == EIO || error == ENXIO || error == ENODEV || error == EPIPE)
            snprintf(reason, size, "%s", WENT_AWAY);
        else
            snprintf(reason, size, "The system reports: %s.", strerror(error));
        break;
    }
}
