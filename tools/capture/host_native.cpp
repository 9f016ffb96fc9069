// The native host: the tool is linked with the library and the simulated
// platform, and plugs in one simulated device as the command line describes
// it (src/sim/simulation.h) before the library looks for one.
#include "host.h"
#include "platform/sim/sim_platform.h"
#include "sim/simulation.h"

namespace capture_tool {

// Binds the tool's function pointers straight to the linked library and serves the host's
// questions from the simulation. OpenHost resets the simulated platform, plugs in the devices and
// only then binds the functions. The platform and the simulation are single shared instances, so
// the clock, the transport line and the refusal reason all speak of the devices OpenHost plugged
// in.
const Build kBuild = Build::Simulated;

namespace {

using livescan::sim::SetupStatus;
using livescan::sim::SimPlatform;
using livescan::sim::Simulation;

}  // namespace

std::string AccessHint() {
    return {};
}

HostResult OpenHost(const Options& options, LivescanApi& api, std::function<void(const std::string&)> say) {
    if (!options.windowsOnly.empty())
        return {HostStatus::Usage,
                options.windowsOnly.front() +
                    " belongs to the Windows build, which loads livescan.dll; this build is linked with the "
                    "library and the simulated platform"};
    if (!options.linuxOnly.empty())
        return {HostStatus::Usage,
                options.linuxOnly.front() +
                    " belongs to the Linux build, which loads liblivescan.so.1; this build is linked with the "
                    "library and the simulated platform"};
    SimPlatform::Instance().Reset();
    // The first device comes from `simulation` and the further ones follow in command-line order:
    // two entries in moreDevices make a list of three.
    std::vector<livescan::sim::SimulationOptions> devices{options.simulation};
    devices.insert(devices.end(), options.moreDevices.begin(), options.moreDevices.end());
    const livescan::sim::SetupResult setup = Simulation::Instance().PlugAll(devices, std::move(say));
    if (setup.status == SetupStatus::Usage) return {HostStatus::Usage, setup.message};
    if (setup.status == SetupStatus::Failed) return {HostStatus::Failed, setup.message};

// The addresses are fixed when the tool is linked, so a function that does not exist fails the
// link and needs no check here.
#define LIVESCAN_API_BIND(name, ordinal) api.name = &LIVESCAN_##name;
    LIVESCAN_EXPORTS(LIVESCAN_API_BIND)
#undef LIVESCAN_API_BIND
    return {HostStatus::Ok, setup.message};
}

void ResolveExtended(const Options&, LsxApi& api) {
#define LSX_API_BIND(name, ordinal) api.name = &LSX_##name;
    LSX_FUNCTIONS(LSX_API_BIND)
#undef LSX_API_BIND
}

// The library is linked in, so there is nothing to unload; only the simulation's hook is taken
// off.
void CloseHost() {
    Simulation::Instance().Unhook();
}

std::string HostTransport(const LivescanApi&) {
    return Simulation::Instance().TransportLine();
}

std::string HostNoDeviceReason() {
    const std::string refusal = Simulation::Instance().RecordRefusal();
    if (refusal.empty()) return {};
    return "the library refused the simulated sensor's parameter record: " + refusal;
}

// Reads the same simulated clock that HostSleep waits on. A wait loop must use both, since a
// system clock would not follow simulated time.
std::uint32_t HostTicks() {
    return SimPlatform::Instance().Now();
}

void HostSleep(std::uint32_t ms) {
    SimPlatform::Instance().SleepMs(ms);
}

}  // namespace capture_tool
