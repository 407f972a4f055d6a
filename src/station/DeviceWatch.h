// The folder that --watch keeps an eye on, through inotify: each entry that
// appears in it (created, linked or moved in) is a device to flash, once
// per appearance. An entry is only a name: what it is, the port finds out;
// a link to a network name (rfc2217://, socket://) stands for that port.
//
// The folder is a name, not the folder that had it at the start. udev makes
// /dev/serial/by-id with the first adapter and removes it with the last; a
// folder may be renamed away and another made in its place, or the name may
// be a link that is pointed elsewhere. So each folder on the way to it is
// watched for a change of the next name on the way, and on any such change
// the name is looked up again: a folder that is missing (or a file in its
// place) is waited for, and the folder that the name then leads to is
// watched anew, its entries there taken as new.
#ifndef TORVI_STATION_DEVICE_WATCH_H
#define TORVI_STATION_DEVICE_WATCH_H

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

enum class FolderChange {
    // A folder has the name again after it was missing.
    There,
    // The name no longer leads to a folder: it is waited for.
    Gone,
    // The name leads to another folder than the one watched.
    Another,
};

class CDeviceWatch {
public:
    CDeviceWatch() = default;
    ~CDeviceWatch();
    CDeviceWatch(const CDeviceWatch&) = delete;
    CDeviceWatch& operator=(const CDeviceWatch&) = delete;

    // Starts watching `folder`, or waiting for it when it does not exist
    // yet; false with errno when it is no folder, or neither can be.
    bool Open(const char* folder);
    // Told of each change of the folder that the name leads to, from the
    // call on.
    void OnChange(std::function<void(FolderChange)> told) { m_Told = std::move(told); }
    int Handle() const { return m_Handle; }
    // Whether the folder is missing now, and waited for.
    bool Waiting() const { return m_FolderWatch < 0; }
    // The paths of the entries that appeared since the last call, in the
    // order they came; at the first call, and each time the name leads to
    // a folder anew, the entries already there (after a change on the way
    // to it, those not taken yet).
    void Appeared(std::vector<std::string>& paths);

private:
    struct CWayWatch {
        int watch;
        // The name in it that leads on to the folder.
        std::string next;
    };

    bool Resolve();
    void WatchTheWay();
    bool OnTheWay(int watch, const char* name) const;
    void Scan(std::vector<std::string>& paths);
    void Take(const std::string& name, std::vector<std::string>& paths);
    static std::string NetworkTarget(const std::string& path);

    int m_Handle = -1;
    int m_FolderWatch = -1;
    dev_t m_FolderDevice = 0;
    ino_t m_FolderInode = 0;
    bool m_FolderGone = false;
    std::vector<CWayWatch> m_Way;
    std::string m_Folder;
    std::function<void(FolderChange)> m_Told;
    // The names in the folder now: a name comes again only after it went.
    std::set<std::string> m_Present;
    bool m_Scanned = false;
};

#endif
