#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/panel_simulator.h"

namespace lumacor {

struct SimCommandLine {
    SimulatorOptions options;
    // --listen HOST:PORT: also serve the unit over TCP there (raw, as a serial device server).
    std::string listenHost;
    std::uint16_t listenPort = 0;
    bool listen = false;
    bool help = false;
    std::string error;  // non-empty: the arguments were not understood
};

// Options as `--name value` or `--name=value`; see SimUsage() for the list.
SimCommandLine ParseSimCommandLine(const std::vector<std::string>& arguments);

std::string SimUsage(const std::string& programName);

}  // namespace lumacor
