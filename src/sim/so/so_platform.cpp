// liblivescan-sim.so.1's part of its platform (sim/library_platform.h): the
// system's clock and waits (linux_sim_system.h), and its important lines on
// the standard error stream. The others (what device was configured, its
// timed events) have no debugger output to go to on Linux and are left out:
// a host's standard error is its own.
#include <cstdio>
#include <new>
#include <string>

#include "sim/library_configuration.h"
#include "sim/library_platform.h"
#include "sim/so/linux_sim_system.h"

namespace livescan::sim {

void LibraryTell(const std::string& text, bool important) {
    if (!important) return;
    std::fputs(PrefixedLines(kLibraryLinePrefix, text).c_str(), stderr);
}

SimSystem& LibrarySystem() {
    alignas(LinuxSimSystem) static unsigned char storage[sizeof(LinuxSimSystem)];
    static LinuxSimSystem* const system = new (storage) LinuxSimSystem(ThisLibrary());
    return *system;
}

}  // namespace livescan::sim
