// The simulated platform as the platform of the binary it is linked into
// (the tests, the native capture tool, the proxy service): the process's one
// instance, on the virtual clock, and Os(). The simulated-device DLL defines
// both itself.
#include "platform/sim/sim_owned_mutex.h"
#include "platform/sim/sim_platform.h"

namespace livescan {

namespace sim {

SimPlatform& SimPlatform::Instance() {
    // Never destroyed: the simulator's threads (a finger's crew, the frame
    // drawer) live as long as the process and ask it for its system.
    static SimPlatform& instance = *new SimPlatform;
    return instance;
}

SimSystem& LockSystem() {
    return SimPlatform::Instance().Threads();
}

}  // namespace sim

Platform& Os() {
    return sim::SimPlatform::Instance();
}

}  // namespace livescan
