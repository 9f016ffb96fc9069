// A window turned to the ridges: 32 samples across them (along the block's
// normal) by 16 along them, centred on a block. Adding the samples along
// the ridges gives the window's signature, the grey-level profile across
// its ridges and valleys, from which the frequency-domain analysis and the
// local clarity read the ridges' spacing and how cleanly they are drawn.
#pragma once

#include <cstdint>

#include "quality/block_field.h"

namespace livescan::quality {

constexpr int kAcross = 32;  // samples across the ridges, one pixel apart
constexpr int kAlong = 16;   // rows of them along the ridges, one pixel apart

struct RidgeSamples {
    // Grey levels in 1/256, bilinear; row j along the ridges, column i
    // across them, both from the window's one end.
    std::int32_t value[kAlong][kAcross];
    // The signature: the sum of each column's samples (1/256 grey, times 16).
    std::int64_t profile[kAcross];
};

// The samples of the window about `block`'s centre, turned to its normal.
// Points beyond the image take its nearest pixel.
void SampleAcrossRidges(const GreyImage& image, const BlockWindow& block, RidgeSamples& out);

}  // namespace livescan::quality
