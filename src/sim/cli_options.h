// Command line of torvi-sim.
#pragma once

#include <string>

#include "sim/options.h"

namespace torvisim {

struct ProgramOptions {
  Options sim;
  std::string imagePath;   // binary image, written at every end frame
  std::string hexPath;     // Intel HEX, written at every end frame
  std::string reportPath;  // counters, written at exit
  bool keepRunning = false;
  bool help = false;
};

struct ParsedCommandLine {
  bool ok = false;
  std::string error;  // when !ok
  ProgramOptions options;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);
std::string UsageText();

}  // namespace torvisim
