#include "sim/press_timeline.h"

#include <algorithm>

namespace livescan::sim {

namespace {

// As the finger lands it touches with this share of its pressure.
constexpr double kLandingPressure = 0.35;

std::uint64_t FrameGrain(std::uint32_t seed, int index) {
    return (static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint32_t>(index) ^ 0x6A09E667F3BCC908ull;
}

}  // namespace

bool FingerDown(const PressTimeline& t, std::uint32_t ms) {
    return ms >= t.pressAtMs && (!t.liftAtMs || ms < *t.liftAtMs);
}

double Settled(const PressTimeline& t, std::uint32_t ms) {
    if (ms <= t.pressAtMs) return 0.0;
    if (t.settleMs == 0) return 1.0;
    const double x = std::min(1.0, static_cast<double>(ms - t.pressAtMs) / t.settleMs);
    return x * x * (3 - 2 * x);
}

Impression PressedImpression(const FingerSettings& settings, const PressTimeline& timeline, std::uint32_t ms,
                             int index) {
    Impression impression = DrawImpression(settings.seed, settings.firstImpression, settings.ranges);
    impression.pressure *= kLandingPressure + (1.0 - kLandingPressure) * Settled(timeline, ms);
    impression.grain = FrameGrain(settings.seed, index);
    return impression;
}

FrameSource PressedFingerFrames(const DeviceParams& params, const FingerSettings& settings,
                                const PressTimeline& timeline, std::function<std::uint32_t()> sinceStart) {
    return [params, settings, timeline, sinceStart = std::move(sinceStart)](int index) {
        const std::uint32_t ms = sinceStart();
        if (!FingerDown(timeline, ms)) return BareFrame(params, FrameGrain(settings.seed, index));
        return FingerFrameOf(params, settings.seed, PressedImpression(settings, timeline, ms, index));
    };
}

}  // namespace livescan::sim
