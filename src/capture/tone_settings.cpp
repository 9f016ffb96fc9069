#include "capture/tone_settings.h"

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

// Holds curveGuard. A holder whose thread ended may have left the curve or
// its kernel half-built: it is built again from the settings.
class CurveHold {
public:
    explicit CurveHold(CaptureContext& context) : context_(context) {
        if (context.curveGuard.Lock() == Taken::FromEnded) Rebuild(context);
    }
    ~CurveHold() { context_.curveGuard.Unlock(); }
    CurveHold(const CurveHold&) = delete;
    CurveHold& operator=(const CurveHold&) = delete;

private:
    CaptureContext& context_;
};

}  // namespace

void UpdateToneCurve(CaptureContext& context, bool reset) {
    const CurveHold hold(context);
    if (reset) {
        context.brightness = kNeutralSetting;
        context.contrast = kNeutralSetting;
    }
    Rebuild(context);
}

void SetBrightness(CaptureContext& context, std::int32_t brightness) {
    const CurveHold hold(context);
    context.brightness = Clamp(brightness);
    Rebuild(context);
}

void SetContrast(CaptureContext& context, std::int32_t contrast) {
    const CurveHold hold(context);
    context.contrast = Clamp(contrast);
    Rebuild(context);
}

std::int32_t Brightness(CaptureContext& context) {
    const CurveHold hold(context);
    return context.brightness;
}

std::int32_t Contrast(CaptureContext& context) {
    const CurveHold hold(context);
    return context.contrast;
}

bool CurveToApply(CaptureContext& context, ToneKernel& kernel) {
    const CurveHold hold(context);
    if (Neutral(context)) return false;
    kernel = context.toneKernel;
    return true;
}

}  // namespace livescan
