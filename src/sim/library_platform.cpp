#include "sim/library_platform.h"

#include <mutex>
#include <new>

#include "platform/sim/sim_platform.h"
#include "sim/library_configuration.h"
#include "sim/simulation.h"

namespace livescan {

namespace sim {

const void* ThisLibrary() {
    return reinterpret_cast<const void*>(&Os);
}

SimPlatform& SimPlatform::Instance() {
    // Never destroyed, as the system under it.
    alignas(SimPlatform) static unsigned char storage[sizeof(SimPlatform)];
    static SimPlatform* const platform = [] {
        auto* made = new (storage) SimPlatform(&LibrarySystem());
        made->OnListInterfaces([] {
            static std::once_flag once;
            std::call_once(once, [] { SetUpConfiguredDevice(ReadConfiguration(ThisLibrary()), LibraryTell); });
            // A timetable's plugs and unplugs are seen by whoever lists.
            Simulation::Instance().TimeHasCome();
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
