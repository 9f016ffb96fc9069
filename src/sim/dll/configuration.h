// Where the simulated-device DLL finds its simulation options: the
// environment variable LIVESCAN_SIM when it is set (even to nothing, which
// means the defaults), else a file livescan-sim.txt in the folder of the
// DLL itself, else the defaults. Both hold the capture tool's words for its
// simulated device.
#pragma once

#include <string>

namespace livescan::sim {

struct Configuration {
    std::string source;  // "LIVESCAN_SIM", the file's path, or "the defaults (...)"
    std::string text;    // the words, as one text
    std::string error;   // not empty: the configuration is there but cannot be read
};

// `moduleCode`: an address in the code of the DLL, whose folder holds the file.
Configuration ReadConfiguration(const void* moduleCode);

}  // namespace livescan::sim
