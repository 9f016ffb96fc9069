// Brightness and contrast, and the curve and kernel made from them.
#pragma once

#include <cstdint>

namespace livescan {

struct CaptureContext;
struct ToneKernel;

// Rebuilds the tone curve from brightness and contrast; with `reset` first
// puts both back to 128.
void UpdateToneCurve(CaptureContext& context, bool reset);

// Clamp to 0 to 255, store and rebuild the curve, in one step: a capture on
// another thread sees the old setting and curve or the new ones.
void SetBrightness(CaptureContext& context, std::int32_t brightness);
void SetContrast(CaptureContext& context, std::int32_t contrast);
std::int32_t Brightness(CaptureContext& context);
std::int32_t Contrast(CaptureContext& context);

// The curve a capture applies, as a kernel: false, with `kernel` untouched,
// while both settings are 128 (the curve built for them is not the identity
// and is never applied).
bool CurveToApply(CaptureContext& context, ToneKernel& kernel);

}  // namespace livescan
