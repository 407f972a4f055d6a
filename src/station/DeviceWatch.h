// The folder that --watch keeps an eye on, through inotify: each entry that
// appears in it (created, linked or moved in) is a device to flash, once
// per appearance. An entry is only a name: what it is, the port finds out;
// a link to a network name (rfc2217://, socket://) stands for that port.
//
// udev makes /dev/serial/by-id with the first adapter and removes it with
// the last: a folder that is missing is waited for (its nearest existing
// parent is watched until it appears), and one that is removed is waited
// for again and watched anew once it is back.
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

    // Starts watching `folder`, or waiting for it when it does not exist
    // yet; false with errno when neither can be.
    bool Open(const char* folder);
    int Handle() const { return m_Handle; }
    // Whether the folder is missing now, and waited for.
    bool Waiting() const { return m_FolderWatch < 0; }
    // The paths of the entries that appeared since the last call, in the
    // order they came; at the first call, and each time the folder comes
    // back, the entries already there.
    void Appeared(std::vector<std::string>& paths);

private:
    bool Arm();
    bool WaitForFolder();
    void Scan(std::vector<std::string>& paths);
    void Take(const std::string& name, std::vector<std::string>& paths);
    static std::string NetworkTarget(const std::string& path);

    int m_Handle = -1;
    int m_FolderWatch = -1;
    int m_ParentWatch = -1;
    std::string m_Folder;
    // The names in the folder now: a name comes again only after it went.
    std::set<std::string> m_Present;
    bool m_Scanned = false;
};

#endif
