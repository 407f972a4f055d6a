// A port behind a serial server, named as a device is:
// rfc2217://HOST:PORT (telnet with COM-PORT-OPTION) or socket://HOST:PORT
// (raw TCP). HOST is a name, an IPv4 address or an IPv6 address in brackets.
#ifndef TORVI_NETWORK_NAME_H
#define TORVI_NETWORK_NAME_H

enum class NetworkScheme { Rfc2217, Raw };

enum class NameKind {
    Device,     // no network scheme: a path of the file system
    Network,    // a network port, taken apart
    Malformed,  // a network scheme with no valid host and port after it
};

struct NetworkName {
    static constexpr unsigned HOST_SIZE = 256;
    static constexpr unsigned SERVICE_SIZE = 8;

    NetworkScheme scheme = NetworkScheme::Raw;
    char host[HOST_SIZE] = {};        // without the brackets
    char service[SERVICE_SIZE] = {};  // the port number, 1 to 65535, as text
};

NameKind ParseNetworkName(const char* name, NetworkName& parsed);

#endif
