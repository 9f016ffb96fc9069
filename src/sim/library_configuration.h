// Where a simulated-device build of the library (sim/livescan.dll,
// liblivescan-sim.so.1) finds its simulation options: the environment
// variable LIVESCAN_SIM when it is set (even to nothing, which means the
// defaults), else a file livescan-sim.txt in the folder of the library
// itself, else the defaults. Both hold the capture tool's words for its
// simulated device. Each build reads them with its own system's calls
// (dll/configuration.cpp, so/configuration.cpp) and sets its device up from
// them in one way (SetUpConfiguredDevice).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace livescan::sim {

struct Configuration {
    std::string source;  // "LIVESCAN_SIM", the file's path, or "the defaults (...)"
    std::string text;    // the words, as one text
    std::string error;   // not empty: the configuration is there but cannot be read
};

// `moduleCode`: an address in the code of the library, whose folder holds
// the file.
Configuration ReadConfiguration(const void* moduleCode);

// Reads the open livescan-sim.txt `file` into `configuration.text` and
// closes it; sets `configuration.error` when it cannot be read or is too
// large. A leading byte-order mark, as editors may write one, is dropped.
void ReadConfigurationFile(std::FILE* file, Configuration& configuration);

// `text`'s lines, each after `prefix` and ending in a line end: how a
// simulated-device build tells its lines among a host's.
std::string PrefixedLines(const char* prefix, const std::string& text);

// Reads the options `configuration` holds (for one device or several,
// separated by --device), builds the synthetic fingers and plugs the devices
// into the process's simulated platform (Simulation::PlugAll).
// `tell` receives each line to report, `important` set for those a user must
// see (the configuration cannot be served, and so nothing is plugged in; the
// library refuses the sensor's record) rather than only a debugger.
void SetUpConfiguredDevice(const Configuration& configuration,
                           const std::function<void(const std::string& text, bool important)>& tell);

}  // namespace livescan::sim
