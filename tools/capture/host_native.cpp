// The native host: the tool is linked with the library and the simulated
// platform, and plugs in one simulated device as the command line describes
// it before the library looks for one.
#include "host.h"
#include "platform/sim/sim_platform.h"
#include "sim/simulation_setup.h"

namespace capture_tool {

const Build kBuild = Build::Simulated;

std::string AccessHint() {
    return {};
}

HostResult OpenHost(const Options& options, LivescanApi& api, std::function<void(const std::string&)> say) {
    if (!options.windowsOnly.empty())
        return {HostStatus::Usage, options.windowsOnly.front() +
                                       " belongs to the Windows build, which loads livescan.dll; this build is "
                                       "linked with the library and the simulated platform"};
    if (!options.linuxOnly.empty())
        return {HostStatus::Usage, options.linuxOnly.front() +
                                       " belongs to the Linux build, which loads liblivescan.so.1; this build is "
                                       "linked with the library and the simulated platform"};
    const livescan::sim::SetupResult setup = livescan::sim::SimulationSetup::Start(options.simulation, std::move(say));
    if (!setup.ok) return {setup.usage ? HostStatus::Usage : HostStatus::Failed, setup.message};
#define LIVESCAN_API_BIND(name, ordinal) api.name = &LIVESCAN_##name;
    LIVESCAN_EXPORTS(LIVESCAN_API_BIND)
#undef LIVESCAN_API_BIND
    return {HostStatus::Ok, setup.message};
}

void CloseHost() {
    livescan::sim::SimulationSetup::Stop();
}

std::string HostTransport(const LivescanApi&) {
    return livescan::sim::SimulationSetup::Transport();
}

std::uint32_t HostTicks() {
    return livescan::sim::SimPlatform::Instance().Now();
}

void HostSleep(std::uint32_t ms) {
    livescan::sim::SimPlatform::Instance().SleepMs(ms);
}

}  // namespace capture_tool
