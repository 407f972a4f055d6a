#include "station/DeviceWatch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "serial/NetworkName.h"

CDeviceWatch::~CDeviceWatch()
{
    if (m_Handle >= 0)
        close(m_Handle);
}

namespace {

constexpr unsigned FOLDER_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder on the way: a change of the next name in it, or of itself.
constexpr unsigned WAY_EVENTS = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr unsigned SELF_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

// Each folder on the way to `folder`, as it is written, with the name in it
// that leads on: "/a/b" gives "/" with "a", "/a" with "b".
std::vector<std::pair<std::string, std::string>> TheWay(const std::string& folder)
{
    std::vector<std::pair<std::string, std::string>> way;
    std::string path = folder;
    while (path != "/" && path != ".") {
        size_t slash = path.find_last_of('/');
        std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
        std::string next = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!next.empty() && next != ".")
            way.insert(way.begin(), {parent, next});
        path = parent;
    }
    return way;
}

}  // namespace

bool CDeviceWatch::Open(const char* folder)
{
    m_Folder = folder;
    while (m_Folder.size() > 1 && m_Folder.back() == '/')
        m_Folder.pop_back();
    // At the start, a name that leads to no folder, or through a file, is
    // a mistake, not a folder to wait for.
    struct stat status;
    if (stat(m_Folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    m_Handle = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Handle < 0)
        return false;
    if (!Resolve() || (m_FolderWatch < 0 && m_Way.empty())) {
        int error = errno;
        close(m_Handle);
        m_Handle = -1;
        errno = error;
        return false;
    }
    return true;
}

// Watches every folder on the way that is there now, and lets go of those
// no longer on it (a watch of a folder already watched is the same watch).
void CDeviceWatch::WatchTheWay()
{
    std::vector<CWayWatch> way;
    for (const auto& step : TheWay(m_Folder)) {
        int watch = inotify_add_watch(m_Handle, step.first.c_str(), WAY_EVENTS);
        if (watch >= 0)
            way.push_back({watch, step.second});
    }
    for (const CWayWatch& old : m_Way) {
        bool kept = std::any_of(way.begin(), way.end(),
                                [&](const CWayWatch& now) { return now.watch == old.watch; });
        if (!kept && old.watch != m_FolderWatch)
            inotify_rm_watch(m_Handle, old.watch);
    }
    m_Way = way;
}

// Looks the name up again: the folder it leads to now is watched, the one
// it led to before let go; false with errno when the folder there cannot
// be watched.
bool CDeviceWatch::Resolve()
{
    WatchTheWay();
    struct stat status;
    bool folder = stat(m_Folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    bool watched = m_FolderWatch >= 0;
    if (folder && watched && !m_FolderGone && status.st_dev == m_FolderDevice &&
        status.st_ino == m_FolderInode)
        return true;
    m_FolderGone = false;
    if (watched) {
        inotify_rm_watch(m_Handle, m_FolderWatch);
        m_FolderWatch = -1;
        // Its entries went with it: what the name leads to now is new.
        m_Present.clear();
    }
    int watch = folder ? inotify_add_watch(m_Handle, m_Folder.c_str(), FOLDER_EVENTS) : -1;
    if (watch < 0 && folder && errno != ENOENT && errno != ENOTDIR)
        return false;
    if (watch >= 0 && stat(m_Folder.c_str(), &status) == 0) {
        m_FolderWatch = watch;
        m_FolderDevice = status.st_dev;
        m_FolderInode = status.st_ino;
        m_Scanned = false;
    }
    if (m_Told && (watched || m_FolderWatch >= 0))
        m_Told(m_FolderWatch < 0 ? FolderChange::Gone
               : watched         ? FolderChange::Another
                                 : FolderChange::There);
    return true;
}

bool CDeviceWatch::OnTheWay(int watch, const char* name) const
{
    return std::any_of(m_Way.begin(), m_Way.end(), [&](const CWayWatch& step) {
        return step.watch == watch && (!name || step.next == name);
    });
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
    bool lost = false, changed = false;
    while ((count = read(m_Handle, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + count;) {
            const struct inotify_event* event = (const struct inotify_event*)at;
            at += sizeof *event + event->len;
            if (event->mask & IN_Q_OVERFLOW)
                lost = true;
            if (OnTheWay(event->wd, event->len ? event->name : nullptr))
                changed = true;
            if (event->wd != m_FolderWatch || m_FolderWatch < 0)
                continue;
            if (event->mask & SELF_GONE)
                changed = true;
            // Its watch is gone with it: a folder made in its place may
            // have its inode number, and is another all the same.
            if (event->mask & (IN_DELETE_SELF | IN_IGNORED))
                m_FolderGone = true;
            // Once the name may lead elsewhere, the folder is read again.
            if (event->len == 0 || changed)
                continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                Take(event->name, paths);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                m_Present.erase(event->name);
        }
    }
    if (changed || lost)
        Resolve();
    if (m_FolderWatch >= 0 && (!m_Scanned || lost || changed)) {
        m_Scanned = true;
        Scan(paths);
    }
}
