// The devices a station is given by name, looked at before any worker
// touches them: one that is not there is refused, and so is one given
// again, under the same name or under another that reaches the same port
// (a link and its target, two spellings of one server's address): two
// workers would fight over one line.
#ifndef TORVI_STATION_DEVICE_ADMISSION_H
#define TORVI_STATION_DEVICE_ADMISSION_H

#include <map>
#include <set>
#include <string>
#include <vector>

// How a name is written into a text: as it is, or escaped for where the
// text is shown.
using NameShown = std::string (*)(const std::string& name);
std::string NameAsIs(const std::string& name);

// What a device is, to tell two names of one apart: a file's device and
// inode, or a server's host and port number whatever the scheme. Empty
// when it is neither known nor there.
std::string DeviceIdentity(const std::string& device);

// Whether `device` names a terminal device that is not there; `why` says so.
bool DeviceMissing(const std::string& device, std::string& why);

// The devices given so far.
class CDeviceNames {
public:
    // Whether `device` was given before under this name or another, with
    // the text that says so; if not, it counts as given from now on.
    bool Again(const std::string& device, std::string& why, NameShown shown = NameAsIs);

private:
    std::set<std::string> m_Names;
    // The first name of each device given, by its identity.
    std::map<std::string, std::string> m_FirstNames;
};

// Whether one device of `devices` is named twice, under one name or two.
bool NamedTwice(const std::vector<std::string>& devices, std::string& why, NameShown shown);

#endif
