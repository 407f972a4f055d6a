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

bool CDeviceWatch::Open(const char* folder)
{
    m_Folder = folder;
    while (m_Folder.size() > 1 && m_Folder.back() == '/')
        m_Folder.pop_back();
    m_Handle = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Handle < 0)
        return false;
    const unsigned events = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
    if (inotify_add_watch(m_Handle, m_Folder.c_str(), events) < 0) {
        int error = errno;
        close(m_Handle);
        m_Handle = -1;
        errno = error;
        return false;
    }
    return true;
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
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        Take(name, paths);
}

void CDeviceWatch::Appeared(std::vector<std::string>& paths)
{
    if (!m_Scanned) {
        m_Scanned = true;
        Scan(paths);
    }
    alignas(struct inotify_event) char buffer[16384];
    ssize_t count;
    bool lost = false;
    while ((count = read(m_Handle, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + count;) {
            const struct inotify_event* event = (const struct inotify_event*)at;
            at += sizeof *event + event->len;
            if (event->mask & IN_Q_OVERFLOW)
                lost = true;
            if (event->len == 0)
                continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                Take(event->name, paths);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                m_Present.erase(event->name);
        }
    }
    if (lost)
        Scan(paths);
}
