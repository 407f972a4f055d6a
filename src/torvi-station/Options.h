// The command line of torvi-station:
//   torvi-station [OPTIONS] HEXFILE DEVICE...
//   torvi-station [OPTIONS] --watch FOLDER HEXFILE
#ifndef TORVI_STATION_OPTIONS_H
#define TORVI_STATION_OPTIONS_H

#include <string>
#include <vector>

#include "station/SerialPlace.h"
#include "station/Station.h"
#include "store/RunStore.h"

struct CStationOptions {
    std::string hexFile;
    std::vector<std::string> devices;
    std::string watch;
    std::string match;
    std::string log;
    // The station's name in its records; empty: the host name.
    std::string station;
    // The command run for each finished device, and its bound in seconds.
    std::string onResult;
    unsigned onResultTimeout = 10;
    bool onResultTimeoutGiven = false;
    // The run store, and where and how each device's serial number goes.
    std::string store;
    bool serialAt = false;
    CSerialPlace serial;
    CSeriesRequest series;
    CStationSettings settings;
    // --boot-wait or --boot-baud given: they need --boot-expect.
    bool bootTiming = false;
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
