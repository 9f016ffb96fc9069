// The simulated-device DLL's platform: the simulated platform on the real
// Windows clock, waits and message queue (windows_system.h), with the
// simulated device that its configuration describes (configuration.h),
// plugged in when the library first looks for a device.
//
// The setup waits until then, not the DLL's loading: building a synthetic
// finger takes a while, and what runs while the DLL loads runs under the
// loader's lock. It runs once per process. A configuration that cannot be
// served plugs in nothing, so that Init finds no device, and says why once,
// to the debugger output and to the standard error stream.
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "platform/win32/win32_api.h"
#include "sim/dll/configuration.h"
#include "sim/dll/windows_system.h"
#include "sim/simulation.h"
#include "sim/simulation_options.h"

namespace livescan {

namespace {

constexpr char kPrefix[] = "livescan (simulated devices): ";

const void* ThisModule() {
    return reinterpret_cast<const void*>(&Os);
}

// Each line to the debugger output; with `alsoStderr` to the process's
// standard error too, whatever C runtime the host has (or none).
void Tell(const std::string& text, bool alsoStderr) {
    std::string lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines += kPrefix + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    OutputDebugStringA(lines.c_str());
    if (!alsoStderr) return;
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(stream, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

void Refuse(const std::string& source, const std::string& reason) {
    Tell(source + ": " + reason + "; no simulated device is plugged in", true);
}

void SetUp() {
    const sim::Configuration configuration = sim::ReadConfiguration(ThisModule());
    if (!configuration.error.empty()) return Refuse(configuration.source, configuration.error);
    std::vector<std::string> words;
    std::string error;
    if (!sim::SplitWords(configuration.text, words, error)) return Refuse(configuration.source, error);
    sim::SimulationOptions options;
    error = sim::ParseSimulationWords(words, options);
    if (!error.empty()) return Refuse(configuration.source, error);

    // The finger is made before the device is plugged in, from when its
    // timed events count.
    sim::PrepareFrames(options);
    sim::Simulation& simulation = sim::Simulation::Instance();
    const sim::SetupResult setup = simulation.Plug(options, [](const std::string& line) { Tell(line, false); });
    if (setup.status != sim::SetupStatus::Ok) return Refuse(configuration.source, setup.message);
    Tell("configured by " + configuration.source + "\n" + setup.message + "\ntransport: " + simulation.TransportLine(),
         false);
    const std::string refusal = simulation.RecordRefusal();
    if (!refusal.empty()) Tell("the library refuses the simulated sensor's parameter record: " + refusal, true);
}

sim::WindowsSystem& TheSystem() {
    // Never destroyed, as the platform on it: the library releases its links
    // while it unloads.
    alignas(sim::WindowsSystem) static unsigned char storage[sizeof(sim::WindowsSystem)];
    static sim::WindowsSystem* const system = new (storage) sim::WindowsSystem(ThisModule());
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
