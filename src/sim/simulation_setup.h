// A simulated device made from SimulationOptions and plugged into the
// simulated platform, with the faults and timed events the options ask for:
// the capture tool's native build and the simulated-device builds of the
// library set theirs up here.
#pragma once

#include <functional>
#include <string>

#include "sim/simulation_options.h"

namespace livescan::sim {

struct SetupResult {
    bool ok = false;
    bool usage = false;   // the options are wrong (rather than a file)
    std::string message;  // what went wrong, or lines describing the device
};

class SimulationSetup {
public:
    // Resets the simulated platform and plugs in the device. `say` tells of
    // its events as they happen (an unplug, a replug, a finger put on the
    // sensor), from the thread that makes them happen. With `serialBeginsSim`
    // the device's serial text begins "SIM".
    static SetupResult Start(const SimulationOptions& options, std::function<void(const std::string&)> say,
                             bool serialBeginsSim = false);
    // Ends the timed events.
    static void Stop();
    // One line on the device's transport.
    static std::string Transport();
};

}  // namespace livescan::sim
