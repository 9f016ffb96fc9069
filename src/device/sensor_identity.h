// What identification learns of a device: its information block, its sensor
// record and the parameter bank its frames are read with.
#pragma once

#include <cstdint>

#include "device/device_params.h"

namespace livescan {

constexpr int kDeviceInfoBytes = 128;  // of which the first 64 are the device's information block
constexpr int kDeviceInfoBlockBytes = 64;

// Identification works on a copy of the session's values and writes each
// field as it learns it, so that a device that fails part-way leaves what it
// answered behind, as the session's own fields would hold it. The session
// takes the copy over whole.
struct SensorIdentity {
    DeviceParams params{};
    std::uint8_t paramBank = 0;
    std::uint8_t info[kDeviceInfoBytes] = {};
};

}  // namespace livescan
