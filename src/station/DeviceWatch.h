// The folder that --watch keeps an eye on, through inotify: each entry that
// appears in it (created, linked or moved in) is a device to flash, once
// per appearance. An entry is only a name: what it is, the port finds out;
// a link to a network name (rfc2217://, socket://) stands for that port.
#ifndef TORVI_STATION_DEVICE_WATCH_H
#define TORVI_STATION_DEVICE_WATCH_H

#include <set>
#include <string>
#include <vector>

class CDeviceWatch {
public:
    CDeviceWatch() = default;
    ~CDeviceWatch();
    CDeviceWatch(const CDeviceWatch&) = delete;
    CDeviceWatch& operator=(const CDeviceWatch&) = delete;

    // Starts watching `folder`; false with errno when it cannot be.
    bool Open(const char* folder);
    int Handle() const { return m_Handle; }
    // The paths of the entries that appeared since the last call, in the
    // order they came; at the first call, the entries already there.
    void Appeared(std::vector<std::string>& paths);

private:
    void Scan(std::vector<std::string>& paths);
    void Take(const std::string& name, std::vector<std::string>& paths);
    static std::string NetworkTarget(const std::string& path);

    int m_Handle = -1;
    std::string m_Folder;
    // The names in the folder now: a name comes again only after it went.
    std::set<std::string> m_Present;
    bool m_Scanned = false;
};

#endif
