// Brightness and contrast curve, and the fixed tone map of raw-data images.
#pragma once

#include <cstdint>

namespace livescan {

using ToneCurve = std::uint8_t[256];

// Fills all 256 entries of `curve` for the given settings (0 to 255, 128
// neutral): a clamped straight line through a point on x + y = 256. Double
// precision throughout, truncating toward zero.
void BuildToneCurve(std::int32_t brightness, std::int32_t contrast, std::uint8_t* curve);

// 2p - 255 for p >= 131, else 0: the raw-data tone map of one byte.
inline std::uint8_t RawToneValue(std::uint8_t p) {
    return static_cast<std::uint8_t>(p >= 131 ? 2 * p - 255 : 0);
}

// Maps each of width x height bytes p to 2p - 255 for p >= 131, else 0.
// False for a null image.
bool RawToneMap(std::uint8_t* image, int width, int height);

}  // namespace livescan
