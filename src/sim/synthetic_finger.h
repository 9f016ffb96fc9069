// Synthetic fingerprints for the simulated sensors.
//
// A finger is rendered from a seed: its pattern class and the places of its
// core and deltas, its contact area and its ridges are all drawn from it, so
// the same seed gives the same frame. Ridges are grown by iterative Gabor
// filtering of noise along a zero-pole orientation field, the synthesis of
// Cappelli, Maio and Maltoni (SFinGe).
#pragma once

#include <cstdint>
#include <vector>

#include "device/device_params.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"

namespace livescan::sim {

// Ridge period of a finger at 500 dpi, in pixels (about 0.46 mm). A finger
// scales it with the sensor's resolution and varies it by a few per cent.
constexpr double kRidgePeriod500 = 9.0;

// A finger as it lies on a sensor of width x height pixels at `dpi`, top row
// first: dark ridges inside an elliptical, slightly irregular contact area
// on a light background. Empty for sizes outside 8 to 4096 pixels or a
// resolution outside 100 to 2000 dpi.
std::vector<std::uint8_t> SynthesizeFinger(int width, int height, int dpi, std::uint32_t seed);

// The raw frame a sensor with the record `params` delivers with the finger
// `seed` on it: imageSize bytes, rendered at its size and xResolution (500
// when that is below 100), in its row order. The 400 x 302 keystone sensor's
// frame is the finger seen through its optics: after the library's keystone
// correction it is the finger rendered undistorted at 256 x 360 and 500 dpi.
// A sensor too large or too fine to render shows a white frame. Empty when
// the record's width x height is not imageSize.
std::vector<std::uint8_t> FingerFrame(const DeviceParams& params, std::uint32_t seed);

// Ready-made device models whose frames are the finger `seed`.
StorageModel Fpc1011cFingerModel(bool flipRows, std::uint32_t seed);
StorageModel ParamsFingerModel(const DeviceParams& params, std::uint32_t seed);
HidModel HidFingerModel(const DeviceParams& params, std::uint32_t seed);

}  // namespace livescan::sim
