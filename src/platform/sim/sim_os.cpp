// The simulated platform as the platform of the binary it is linked into
// (the tests, the native capture tool, the proxy service): the process's one
// instance, on the virtual clock, and Os(). The simulated-device DLL defines
// both itself.
#include "platform/sim/sim_platform.h"

namespace livescan {

namespace sim {

SimPlatform& SimPlatform::Instance() {
    static SimPlatform instance;
    return instance;
}

}  // namespace sim

Platform& Os() {
    return sim::SimPlatform::Instance();
}

}  // namespace livescan
