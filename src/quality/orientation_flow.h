// Orientation flow (after ISO/IEC 29794-4): how smoothly the ridges' direction
// changes from block to block over the foreground. Each block's turn against
// its foreground neighbours is sin^2 of the angle between their directions;
// turns below that of `kFlowTolerance` degrees are a finger's own curvature,
// the rest counts, scaled to 0 (none) .. 1 (crossing at right angles).
#pragma once

#include <cstdint>
#include <vector>

#include "quality/block_field.h"

namespace livescan::quality {

// The mean of the foreground blocks' excess turn, 0 (smooth flow) to 1.
double MeasureOrientationFlow(const BlockField& field, const std::vector<std::uint8_t>& foreground);

}  // namespace livescan::quality
