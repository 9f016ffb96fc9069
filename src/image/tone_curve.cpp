#include "image/tone_curve.h"

#include <cmath>

#include "image/frame_kernels.h"

namespace livescan {

namespace {

constexpr double kSettingStep = 0.0078125;  // 1/128
constexpr double kAngleSpan = 44.0;
constexpr double kBaseAngle = 45.0;
// 3.1415926 / 180 rather than pi / 180: the neutral slope falls just below 1,
// and the curves handed out to hosts have always been built with it.
constexpr double kDegreesToRadians = 0.017453292222222222;
constexpr double kScale = 128.0;

}  // namespace

void BuildToneCurve(std::int32_t brightness, std::int32_t contrast, std::uint8_t* curve) {
    // Widening before subtracting keeps any 32-bit setting free of overflow;
    // for 0 to 255 the values are the same as the integer differences.
    const double b = (static_cast<double>(brightness) - 128.0) * kSettingStep;
    const double angle = (static_cast<double>(contrast) - 128.0) * kSettingStep * kAngleSpan + kBaseAngle;
    const double slope = std::tan(angle * kDegreesToRadians);
    const double x0 = (1.0 - b) * kScale;
    const double y0 = (1.0 + b) * kScale;
    for (int i = 0; i < 256; ++i) {
        const double v = (static_cast<double>(i) - x0) * slope + y0;
        // Truncation toward zero puts v in (-1, 0) at 0; the range tests come
        // first so that no out-of-range (or NaN) value is ever converted.
        if (!(v > -1.0)) {
            curve[i] = 0;
        } else if (v >= 256.0) {
            curve[i] = 255;
        } else {
            curve[i] = static_cast<std::uint8_t>(static_cast<int>(v));
        }
    }
}

bool RawToneMap(std::uint8_t* image, int width, int height) {
    if (image == nullptr) return false;
    if (width <= 0 || height <= 0) return true;
    ActiveKernel (&FrameKernels::rawToneMap)(image, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return true;
}

}  // namespace livescan
