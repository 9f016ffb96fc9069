// A finger that slides while the sensor looks smears the ridges that cross
// its path and leaves those along it sharp: the ridges' sharpness comes to
// depend on their direction. Fitted over the blocks well inside the
// foreground as s = c0 + c1 cos 2a + c2 sin 2a, with s a block's root mean
// squared gradient and a the direction across its ridges, |(c1, c2)| / c0
// measures it: near 0 for a still finger, which shows ridges of every
// direction alike.
#pragma once

#include <cstdint>
#include <vector>

#include "quality/block_field.h"

namespace livescan::quality {

// 0 when the foreground's directions are too alike to tell (an arch's
// ridges run one way nearly everywhere) or it has no contrast.
double MeasureMotion(const BlockField& field, const std::vector<std::uint8_t>& blocks,
                     const std::vector<double>& sharpness);

}  // namespace livescan::quality
