// A press that lands and settles over time, for preview and auto-capture:
// the sensor is bare until the finger lands; from then on every frame shows
// one impression (its placement and distortion hold) whose pressure, and so
// its contact with the glass, grows to the impression's own over the
// settling time; each frame has a sensor noise of its own; the finger may
// leave again. What a frame shows depends on when it is drawn, and the same
// seed, impression and times give the same frames.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "device/device_params.h"
#include "sim/frame_source.h"
#include "sim/impression.h"
#include "sim/synthetic_finger.h"

namespace livescan::sim {

struct PressTimeline {
    std::uint32_t pressAtMs = 0;  // from the start
    std::uint32_t settleMs = 600;
    std::optional<std::uint32_t> liftAtMs;
};

// The finger lies on the sensor `ms` after the start.
bool FingerDown(const PressTimeline& timeline, std::uint32_t ms);

// How far the press has settled `ms` after the start: 0 as it lands, 1 once
// settled (smoothly in between).
double Settled(const PressTimeline& timeline, std::uint32_t ms);

// The impression frame `index` shows `ms` after the start, the finger down:
// the press's impression (settings.firstImpression) with its pressure
// grown as far as the press has settled, and the frame's own noise.
Impression PressedImpression(const FingerSettings& settings, const PressTimeline& timeline, std::uint32_t ms,
                             int index);

// The frames of a sensor with `params` under that press; `sinceStart` gives
// the milliseconds since the start when a frame is drawn.
FrameSource PressedFingerFrames(const DeviceParams& params, const FingerSettings& settings,
                                const PressTimeline& timeline, std::function<std::uint32_t()> sinceStart);

}  // namespace livescan::sim
