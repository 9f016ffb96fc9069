// The simulated-device build of the library: the core on the simulated
// platform with the system's clock and waits, and one simulated device
// described by the capture tool's simulation options, taken from the
// variable LIVESCAN_SIM or, without it, from livescan-sim.txt beside the
// library. Its device's serial text begins "SIM". Options that cannot be
// used are told on the standard error stream, and no device is plugged in:
// LIVESCAN_Init then finds none.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/sim/sim_platform.h"
#include "sim/simulation_setup.h"

namespace livescan::sim {

namespace {

// The options, and where they came from.
bool SimulationText(std::string& text, std::string& origin) {
    if (const char* variable = std::getenv("LIVESCAN_SIM")) {
        text = variable;
        origin = "LIVESCAN_SIM";
        return true;
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&SimulationText), &self) == 0 || self.dli_fname == nullptr) return false;
    std::string path = self.dli_fname;
    const std::size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "livescan-sim.txt";
    std::ifstream file(path);
    if (!file) return false;
    std::stringstream content;
    content << file.rdbuf();
    text = content.str();
    origin = path;
    return true;
}

struct SimulatedLibrary {
    SimulatedLibrary() {
        SimPlatform::Instance().UseSystemClock();
        std::string text, origin = "the defaults";
        SimulationText(text, origin);
        SimulationOptions options;
        std::string error = ParseSimulationText(text, options);
        if (error.empty()) {
            const SetupResult setup = SimulationSetup::Start(
                options, [](const std::string& line) { std::fprintf(stderr, "liblivescan-sim: %s\n", line.c_str()); },
                true);
            if (!setup.ok) error = setup.message;
        }
        if (!error.empty()) {
            SimPlatform::Instance().Reset();
            std::fprintf(stderr, "liblivescan-sim: %s: %s; no device is plugged in\n", origin.c_str(), error.c_str());
        }
    }
};

// Made when the library is loaded, before a host can call it.
const SimulatedLibrary kLibrary;

}  // namespace

}  // namespace livescan::sim
