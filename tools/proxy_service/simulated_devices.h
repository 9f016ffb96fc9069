// The simulated devices that the service's --simulate mode serves, by model
// name, so that a test can ask for the same device on both sides:
//   sensor256  the maker's 256 x 360 sensor at 500 dpi
//   fpc1011c   the maker's FPC1011C sensor, 152 x 200 at 363 dpi, rows bottom first
//   foreign    another vendor's disk, neither by USB vendor nor by INQUIRY the maker's
#pragma once

#include <string>

#include "sim/sim_storage_device.h"

namespace livescan::proxy_service {

// False for an unknown model name.
// `usb`: the USB device the list says carries it.
bool SimulatedModel(const std::string& name, sim::StorageModel& model, UsbIdentity& usb);

// Lists a device of that model under `path` on the simulated platform, open
// to the service. False for an unknown model name.
bool AddSimulatedDevice(const std::string& path, const std::string& name);

}  // namespace livescan::proxy_service
