// The capture library the service runs on, loaded at run time as an
// integrator's program would load it (--library or LIVESCAN_LIBRARY picks
// another, such as the simulated-device build), and its extended interface
// as the service's capture port.
#pragma once

#include <memory>
#include <string>

#include "capture_port.h"

namespace livescan::service {

// The library's default name on this system: liblivescan.so.1, or
// livescan.dll beside the program.
std::string DefaultCaptureLibrary();

// Null with `error` when the library cannot be loaded or lacks the
// extended interface.
std::unique_ptr<CapturePort> LoadCapturePort(const std::string& path, std::string& error);

}  // namespace livescan::service
