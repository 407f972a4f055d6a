// An emulator on its thread plus the host's end of its line.
#pragma once

#include <utility>

#include "host_port.h"
#include "sim_thread.h"

namespace simtest {

struct Rig {
  explicit Rig(torvisim::Options options = {}) : sim(std::move(options)) {}

  // Starts the emulator and opens the host's end.
  bool Start(bool serveAgain = false) { return sim.Start(serveAgain) && host.Open(sim.SlavePath()); }
  // Connects, then sends `frame` and returns the reply (2 bytes at most).
  std::string Send(const Bytes& frame) { return host.Write(frame) ? host.Read(2) : std::string("write failed"); }
  torvisim::Report CurrentReport() { return sim.sim().CurrentReport(); }

  SimThread sim;
  HostPort host;
};

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace simtest
