// The feedback flags (LSI_QUALITY_ in livescan_image.h) and the fitted
// value behind each.
#pragma once

#include <array>

namespace livescan::quality {

enum FeedbackFlag : int {
    kNoFinger = 0x01,  // no finger, or contrast too low
    kTooSmall = 0x02,  // finger too small or off the sensor
    kTooDry = 0x04,
    kTooWet = 0x08,    // too wet or smudged
    kTooLight = 0x10,  // pressed too lightly
    kMoved = 0x20,     // moved during the capture
};
constexpr int kFlagCount = 6;

// A flag's place in FlagIndices: its bit's number.
constexpr int FlagSlot(FeedbackFlag flag) {
    int slot = 0;
    while ((1 << slot) != flag) ++slot;
    return slot;
}

// Per flag, 0 .. 1000: the fitted chance that the image shows that
// degradation badly; above 500 raises the flag.
using FlagIndices = std::array<int, kFlagCount>;
constexpr int kFlagLimit = 500;

}  // namespace livescan::quality
