// The command line of torvi-line:
//   torvi-line --store STORE [--listen HOST:PORT]
#ifndef TORVI_LINE_LINE_OPTIONS_H
#define TORVI_LINE_LINE_OPTIONS_H

#include <string>

struct CLineOptions {
    std::string store;
    // The address to listen on, without the brackets of an IPv6 one; port
    // 0 lets the kernel choose.
    std::string host = "127.0.0.1";
    int port = 8080;
    bool help = false;
    bool version = false;
};

// False with `error` set when the command line is wrong.
bool ParseLineOptions(int argc, char* argv[], CLineOptions& options, std::string& error);

// HOST:PORT, [IPV6]:PORT; false when it is none.
bool ParseListen(const std::string& text, std::string& host, int& port);

// The help text of --help.
const char* LineUsage();

#endif
