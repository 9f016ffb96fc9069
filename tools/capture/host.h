// What the capture tool needs from the build it runs in: the library's
// functions, a clock for its own waits, and what is known of the transport.
// host_native.cpp serves it on the simulated platform, host_win32.cpp from
// livescan.dll, host_linux.cpp from liblivescan.so.1 (or
// liblivescan-sim.so.1).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "livescan_api.h"
#include "lsx_api.h"
#include "options.h"

namespace capture_tool {

extern const Build kBuild;

// What a user whose node refused him should do, for the survey.
std::string AccessHint();

enum class HostStatus { Ok, Usage, Failed };

struct HostResult {
    HostStatus status = HostStatus::Ok;
    std::string message;  // what went wrong, or lines describing the host
};

// Makes the library reachable through `api`. `say` prints one line; the
// host uses it for events while the tool runs (a simulated unplug, say).
HostResult OpenHost(const Options& options, LivescanApi& api, std::function<void(const std::string&)> say);
// The extended interface of the library OpenHost made reachable: every
// function it exports (all or none, in a library of this interface).
void ResolveExtended(const Options& options, LsxApi& api);
// After LIVESCAN_Close.
void CloseHost();

// One line on the transport of the open device.
std::string HostTransport(const LivescanApi& api);

// What the host knows of why Init found no device; empty when nothing.
std::string HostNoDeviceReason();

// The host's clock, in milliseconds, and a wait on it.
std::uint32_t HostTicks();
void HostSleep(std::uint32_t ms);

}  // namespace capture_tool
