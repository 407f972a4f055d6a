/*
 * Reports each name that appears in a folder once, from inotify events and, where those cannot
 * tell, from a scan. A successful Arm() leaves either m_FolderWatch or m_ParentWatch set: the
 * folder is watched, or it is missing and its nearest existing parent is. Appeared() reads the
 * events first, then arms anew if the folder went or may have come, and scans last, so a folder
 * that is back is listed in the same call. m_Present joins both sources: a name found by both is
 * taken once.
 */
#include "station/DeviceWatch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "serial/NetworkName.h"

CDeviceWatch::~CDeviceWatch()
{
    if (m_Handle >= 0)
        close(m_Handle);
}

namespace {

// IN_MOVE_SELF is needed because a renamed folder keeps its watch. IN_ONLYDIR refuses a path that
// is no folder.
constexpr unsigned FOLDER_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr unsigned PARENT_EVENTS = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

bool CDeviceWatch::Open(const char* folder)
{
    m_Folder = folder;
    // With the slash left on, the first parent of "/dev/serial/" would be "/dev/serial" itself.
    while (m_Folder.size() > 1 && m_Folder.back() == '/')
        m_Folder.pop_back();
    m_Handle = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Handle < 0)
        return false;
    if (!Arm()) {
        int error = errno;
        close(m_Handle);
        m_Handle = -1;
        errno = error;
        return false;
    }
    return true;
}

// Watches the folder, or its nearest existing parent while it is missing;
// false with errno when the folder can be neither watched nor waited for.
bool CDeviceWatch::Arm()
{
    for (;;) {
        int watch = inotify_add_watch(m_Handle, m_Folder.c_str(), FOLDER_EVENTS);
        if (watch >= 0) {
            if (m_ParentWatch >= 0)
                inotify_rm_watch(m_Handle, m_ParentWatch);
            m_ParentWatch = -1;
            m_FolderWatch = watch;
            // The watch stands before the scan, so an entry made in between is not missed.
            m_Scanned = false;
            return true;
        }
        if (errno != ENOENT)
            return false;
        if (!WaitForFolder())
            return false;
        // The folder may have come between the two looks.
        int again = inotify_add_watch(m_Handle, m_Folder.c_str(), FOLDER_EVENTS);
        // Still missing with the parent watched: its arrival will now raise an event.
        if (again < 0 && errno == ENOENT)
            return true;
        // This watch was only a probe; the next turn sets the real one and its state.
        if (again >= 0)
            inotify_rm_watch(m_Handle, again);
    }
}

bool CDeviceWatch::WaitForFolder()
{
    m_FolderWatch = -1;
    std::string parent = m_Folder;
    for (;;) {
        size_t slash = parent.find_last_of('/');
        // "/dev/serial/by-id" goes to "/dev/serial", "/dev" and "/" in turn; "a/b" goes to "a" and
        // ".".
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        if (m_ParentWatch >= 0)
            inotify_rm_watch(m_Handle, m_ParentWatch);
        m_ParentWatch = inotify_add_watch(m_Handle, parent.c_str(), PARENT_EVENTS);
        if (m_ParentWatch >= 0)
            return true;
        if (errno != ENOENT || parent == "/" || parent == ".")
            return false;
    }
}

void CDeviceWatch::Take(const std::string& name, std::vector<std::string>& paths)
{
    if (name == "." || name == ".." || !m_Present.insert(name).second)
        return;
    std::string path = m_Folder == "/" ? "/" + name : m_Folder + "/" + name;
    paths.push_back(NetworkTarget(path));
}

// A link whose target is a port behind a serial server stands for that
// port (ln -s rfc2217://host:port board1): the port is its device.
std::string CDeviceWatch::NetworkTarget(const std::string& path)
{
    char target[PATH_MAX];
    // readlink() writes no terminator, hence the byte kept free; it fails for what is no link, and
    // the path itself stays.
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return path;
    target[length] = '\0';
    NetworkName network;
    return ParseNetworkName(target, network) == NameKind::Network ? target : path;
}

// The entries there now; after a lost event, the ones not yet taken.
void CDeviceWatch::Scan(std::vector<std::string>& paths)
{
    DIR* folder = opendir(m_Folder.c_str());
    if (!folder)
        return;
    std::vector<std::string> names;
    std::set<std::string> now;
    while (struct dirent* entry = readdir(folder)) {
        names.push_back(entry->d_name);
        now.insert(entry->d_name);
    }
    closedir(folder);
    // A name that went while events were lost may come again.
    for (auto at = m_Present.begin(); at != m_Present.end();)
        at = now.count(*at) ? std::next(at) : m_Present.erase(at);
    // readdir() gives no fixed order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        Take(name, paths);
}

void CDeviceWatch::Appeared(std::vector<std::string>& paths)
{
    alignas(struct inotify_event) char buffer[16384];
    ssize_t count;
    bool lost = false, gone = false, parentChanged = false;
    while ((count = read(m_Handle, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + count;) {
            const struct inotify_event* event = (const struct inotify_event*)at;
            at += sizeof *event + event->len;
            if (event->mask & IN_Q_OVERFLOW)
                lost = true;
            // An overflow event has wd -1, like a watch that is not set, so this comparison and
            // the next also ask for a valid number.
            if (event->wd == m_ParentWatch && m_ParentWatch >= 0) {
                parentChanged = true;
                continue;
            }
            if (event->wd != m_FolderWatch || m_FolderWatch < 0)
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                gone = true;
            if (event->len == 0 || gone)
                continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                Take(event->name, paths);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                m_Present.erase(event->name);
        }
    }
    // The watch of a moved folder lives on and would keep reporting from its new place, so it is
    // removed.
    if (gone) {
        // Its entries went with it: what is there when it comes back is new.
        inotify_rm_watch(m_Handle, m_FolderWatch);
        m_FolderWatch = -1;
        m_Present.clear();
    }
    // A lost event may have been the one that told of the folder's coming, so a wait is checked
    // again too.
    if (gone || parentChanged || (lost && m_FolderWatch < 0))
        Arm();
    if (m_FolderWatch >= 0 && (!m_Scanned || lost)) {
        m_Scanned = true;
        Scan(paths);
    }
}
