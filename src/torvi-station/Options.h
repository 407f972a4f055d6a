// The command line of torvi-station:
//   torvi-station [OPTIONS] HEXFILE DEVICE...
//   torvi-station [OPTIONS] --watch FOLDER HEXFILE
#ifndef TORVI_STATION_OPTIONS_H
#define TORVI_STATION_OPTIONS_H

#include <string>
#include <vector>

#include "station/Station.h"

struct CStationOptions {
    std::string hexFile;
    std::vector<std::string> devices;
    std::string watch;
    std::string match;
    std::string log;
    CStationSettings settings;
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// False with `error` set when the command line is wrong.
bool ParseOptions(int argc, char* argv[], CStationOptions& options, std::string& error);

// The help text of --help.
const char* StationUsage();

#endif
