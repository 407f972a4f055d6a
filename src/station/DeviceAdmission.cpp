/*
 * Reduces a device name to an identity string, so that different names of one device compare
 * equal. CDeviceNames::Again tests the name first and that identity second, remembering both, and
 * NamedTwice feeds it a list until the first repeat. The findings come back as text in `why`.
 */
#include "station/DeviceAdmission.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "serial/NetworkName.h"

std::string NameAsIs(const std::string& name)
{
    return name;
}

std::string DeviceIdentity(const std::string& device)
{
    NetworkName network;
    switch (ParseNetworkName(device.c_str(), network)) {
    case NameKind::Network: {
        std::string host = network.host;
        for (char& c : host)
            c = char(tolower((unsigned char)c));
        // The number goes through atoi, so "07001" and "7001" give one identity; the prefix keeps
        // ports apart from files.
        return "port " + host + ":" + std::to_string(atoi(network.service));
    }
    case NameKind::Malformed:
        return std::string();
    default:
        break;
    }
    struct stat status;
    // stat follows links, so a link and its target yield the same pair.
    if (stat(device.c_str(), &status) != 0)
        return std::string();
    return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

bool DeviceMissing(const std::string& device, std::string& why)
{
    NetworkName network;
    struct stat status;
    if (ParseNetworkName(device.c_str(), network) != NameKind::Device ||
        stat(device.c_str(), &status) == 0)
        return false;
    why = std::string("the device does not exist: ") + strerror(errno);
    return true;
}

bool CDeviceNames::Again(const std::string& device, std::string& why, NameShown shown)
{
    if (!m_Names.insert(device).second) {
        why = "the device " + shown(device) + " is named twice";
        return true;
    }
    std::string identity = DeviceIdentity(device);
    // Without an identity only the spelling can be compared, and that is already in m_Names.
    if (identity.empty())
        return false;
    // emplace leaves an existing entry alone, so known.first still holds the earlier name for the
    // message.
    auto known = m_FirstNames.emplace(identity, device);
    if (known.second)
        return false;
    why = shown(known.first->second) + " and " + shown(device) + " are the same device";
    return true;
}

bool NamedTwice(const std::vector<std::string>& devices, std::string& why, NameShown shown)
{
    CDeviceNames names;
    for (const std::string& device : devices)
        if (names.Again(device, why, shown))
            return true;
    return false;
}
