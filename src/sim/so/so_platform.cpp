// liblivescan-sim.so.1's platform: the simulated platform on the system's
// clock and waits (linux_sim_system.h), with the simulated device that its
// configuration describes (library_configuration.h), plugged in when the
// library first looks for a device, once per process, as in the
// simulated-device DLL. A configuration that cannot be served plugs in
// nothing, so that Init finds no device, and says why once on the standard
// error stream; so does a sensor record the library refuses.
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "platform/sim/sim_platform.h"
#include "sim/library_configuration.h"
#include "sim/so/linux_sim_system.h"

namespace livescan {

namespace {

constexpr char kPrefix[] = "livescan (simulated devices): ";

const void* ThisObject() {
    return reinterpret_cast<const void*>(&Os);
}

// The lines a user must see, each on the standard error stream. The others
// (what device was configured, its timed events) have no debugger output to
// go to on Linux and are left out: a host's standard error is its own.
void Tell(const std::string& text, bool important) {
    if (!important) return;
    const std::string lines = sim::PrefixedLines(kPrefix, text);
    std::fputs(lines.c_str(), stderr);
}

void SetUp() {
    sim::SetUpConfiguredDevice(sim::ReadConfiguration(ThisObject()), Tell);
}

sim::LinuxSimSystem& TheSystem() {
    // Never destroyed, as the platform on it: the library releases its links
    // while it unloads.
    alignas(sim::LinuxSimSystem) static unsigned char storage[sizeof(sim::LinuxSimSystem)];
    static sim::LinuxSimSystem* const system = new (storage) sim::LinuxSimSystem(ThisObject());
    return *system;
}

}  // namespace

namespace sim {

SimPlatform& SimPlatform::Instance() {
    alignas(SimPlatform) static unsigned char storage[sizeof(SimPlatform)];
    static SimPlatform* const platform = [] {
        auto* made = new (storage) SimPlatform(&TheSystem());
        made->OnListInterfaces([] {
            static std::once_flag once;
            std::call_once(once, SetUp);
        });
        return made;
    }();
    return *platform;
}

}  // namespace sim

Platform& Os() {
    return sim::SimPlatform::Instance();
}

}  // namespace livescan
