// Synthetic fingers for the simulated sensors.
//
// A finger is its seed: its master print (master_print.h), made once, holds
// its ridges in millimetres, and every capture presses it anew (impression.h):
// placement, the skin's distortion, pressure, moisture and noise, drawn from
// the seed and the capture's index. Every sensor samples the same master at
// its own resolution, area and optics, so after the library's pipeline two
// sensors' images of one impression show the same ridges where they overlap.
#pragma once

#include <cstdint>
#include <vector>

#include "device/device_params.h"
#include "sim/frame_source.h"
#include "sim/impression.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"

namespace livescan::sim {

// Ridge period of an average finger at 500 dpi, in pixels (about 0.46 mm).
constexpr double kRidgePeriod500 = 9.0;

// Which impression each frame shows.
struct FingerSettings {
    std::uint32_t seed = 1;
    std::uint32_t firstImpression = 1;  // the first frame's; frame k shows firstImpression + k - 1
    bool sameImpression = false;        // every frame shows firstImpression
    ImpressionRanges ranges;
};

// The impression frame `index` (1, 2, ...) shows.
std::uint32_t ImpressionOfFrame(const FingerSettings& settings, int index);

// Impression `impression` of finger `seed` as it lies on a sensor of width x
// height pixels at `dpi`, top row first. Empty for sizes outside 8 to 4096
// pixels or a resolution outside 100 to 2000 dpi.
std::vector<std::uint8_t> SynthesizeFinger(int width, int height, int dpi, std::uint32_t seed, std::uint32_t impression,
                                           const ImpressionRanges& ranges = {});

// The raw frame a sensor with the record `params` delivers with that
// impression on it: imageSize bytes, sampled at its size and xResolution
// (500 when that is below 100), in its row order. The 400 x 302 keystone
// sensor's frame is the finger seen through its optics: after the library's
// keystone correction it is the impression as a 256 x 360 sensor at 500 dpi
// sees it. A sensor too large or too fine to render shows a white frame.
// Empty when the record's width x height is not imageSize.
std::vector<std::uint8_t> FingerFrame(const DeviceParams& params, std::uint32_t seed, std::uint32_t impression,
                                      const ImpressionRanges& ranges = {});
// The same for an impression already drawn.
std::vector<std::uint8_t> FingerFrameOf(const DeviceParams& params, std::uint32_t seed, const Impression& impression);
// The frame of a bare sensor: the glass's grey and the sensor's noise, drawn
// from `grain`. Empty when the record's width x height is not imageSize.
std::vector<std::uint8_t> BareFrame(const DeviceParams& params, std::uint64_t grain);

// The frames a sensor with `params` delivers: frame k is FingerFrame of the
// impression ImpressionOfFrame(settings, k).
FrameSource FingerFrames(const DeviceParams& params, const FingerSettings& settings);

// Ready-made device models whose frames are the finger's impressions.
StorageModel Fpc1011cFingerModel(bool flipRows, const FingerSettings& settings);
StorageModel ParamsFingerModel(const DeviceParams& params, const FingerSettings& settings);
HidModel HidFingerModel(const DeviceParams& params, const FingerSettings& settings);

}  // namespace livescan::sim
