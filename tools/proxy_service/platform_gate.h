// The devices of a `Platform` as the proxy service sees them. In the
// service's --simulate mode, and in its tests, that platform is the simulated
// one, so the service serves the same simulated devices as the native build.
#pragma once

#include "platform/platform.h"
#include "proxy_session.h"

namespace livescan::proxy_service {

class PlatformGate final : public DeviceGate {
public:
    explicit PlatformGate(Platform& platform) : platform_(platform) {}
    std::vector<Candidate> PresentDevices() override;
    std::unique_ptr<GateDevice> Open(const std::string& path) override;

private:
    Platform& platform_;
};

}  // namespace livescan::proxy_service
