// The platform of a simulated-device build of the library (sim/livescan.dll,
// liblivescan-sim.so.1): the simulated platform on the system the library
// runs on, and the simulated device its configuration describes
// (library_configuration.h), plugged in when the library first looks for a
// device.
//
// The setup waits until then, not the library's loading: building a
// synthetic finger takes a while, and what runs while a library loads runs
// under the loader's lock. It runs once per process. A configuration that
// cannot be served plugs in nothing, so that Init finds no device, and says
// why once.
//
// library_platform.cpp, compiled into each of the two libraries (never into
// an archive other programs take: it defines Os()), holds all of this; each
// library's own file supplies the two functions below.
#pragma once

#include <string>

#include "platform/sim/sim_system.h"

namespace livescan::sim {

// Begins each line the library tells a host.
constexpr char kLibraryLinePrefix[] = "livescan (simulated devices): ";

// An address in the library's own code: its configuration file sits in the
// library's folder.
const void* ThisLibrary();

// The system the library's platform runs on, built on first use and never
// destroyed (the library releases its links while it unloads).
SimSystem& LibrarySystem();

// Where the setup's lines go; `important` for those a user must see (the
// configuration cannot be served; the library refuses the sensor's record).
void LibraryTell(const std::string& text, bool important);

}  // namespace livescan::sim
