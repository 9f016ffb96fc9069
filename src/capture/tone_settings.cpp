#include "capture/tone_settings.h"

#include <mutex>

#include "capture/capture_context.h"

namespace livescan {

namespace {

std::int32_t Clamp(std::int32_t value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

bool Neutral(const CaptureContext& context) {
    return context.brightness == kNeutralSetting && context.contrast == kNeutralSetting;
}

// Under curveGuard. The kernel is only ever used while a setting differs
// from 128, so it is worked out only then (the search takes tens of
// microseconds, which every reopening of a device would otherwise pay).
void Rebuild(CaptureContext& context) {
    BuildToneCurve(context.brightness, context.contrast, context.toneCurve);
    if (!Neutral(context)) PrepareToneKernel(context.toneCurve, &context.toneKernel);
}

}  // namespace

void UpdateToneCurve(CaptureContext& context, bool reset) {
    std::lock_guard<std::mutex> hold(context.curveGuard);
    if (reset) {
        context.brightness = kNeutralSetting;
        context.contrast = kNeutralSetting;
    }
    Rebuild(context);
}

void SetBrightness(CaptureContext& context, std::int32_t brightness) {
    std::lock_guard<std::mutex> hold(context.curveGuard);
    context.brightness = Clamp(brightness);
    Rebuild(context);
}

void SetContrast(CaptureContext& context, std::int32_t contrast) {
    std::lock_guard<std::mutex> hold(context.curveGuard);
    context.contrast = Clamp(contrast);
    Rebuild(context);
}

std::int32_t Brightness(CaptureContext& context) {
    std::lock_guard<std::mutex> hold(context.curveGuard);
    return context.brightness;
}

std::int32_t Contrast(CaptureContext& context) {
    std::lock_guard<std::mutex> hold(context.curveGuard);
    return context.contrast;
}

bool CurveToApply(CaptureContext& context, ToneKernel& kernel) {
    std::lock_guard<std::mutex> hold(context.curveGuard);
    if (Neutral(context)) return false;
    kernel = context.toneKernel;
    return true;
}

}  // namespace livescan
