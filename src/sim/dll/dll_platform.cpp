// The simulated-device DLL's platform: the simulated platform on the real
// Windows clock, waits and message queue (windows_system.h), with the
// simulated device that its configuration describes (library_configuration.h),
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

#include "platform/sim/sim_platform.h"
#include "platform/win32/win32_api.h"
#include "sim/dll/windows_system.h"
#include "sim/library_configuration.h"

namespace livescan {

namespace {

constexpr char kPrefix[] = "livescan (simulated devices): ";

const void* ThisModule() {
    return reinterpret_cast<const void*>(&Os);
}

// Each line to the debugger output; with `alsoStderr` to the process's
// standard error too, whatever C runtime the host has (or none).
void Tell(const std::string& text, bool alsoStderr) {
    const std::string lines = sim::PrefixedLines(kPrefix, text);
    OutputDebugStringA(lines.c_str());
    if (!alsoStderr) return;
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(stream, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

void SetUp() {
    sim::SetUpConfiguredDevice(sim::ReadConfiguration(ThisModule()), Tell);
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
