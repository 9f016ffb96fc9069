// Minutiae, found the plain way: the foreground is binarised across its
// ridges (each pixel, smoothed along its block's ridge direction, against
// the mean across one ridge period), thinned to one-pixel lines, and each
// line pixel with one neighbour (an ending) or three branches (a
// bifurcation) is a candidate. Candidates near the foreground's edge are
// left out; candidates crowding each other (a broken ridge's two ends, a
// bridge between ridges, a spur, a blot) are spurious. What remains
// estimates the minutiae a matcher will find; the spurious ones say how
// much it will be misled.
#pragma once

#include <cstdint>
#include <vector>

#include "quality/block_field.h"

namespace livescan::quality {

struct Minutia {
    int x = 0, y = 0;
    bool ending = false;  // else a bifurcation
};

struct MinutiaeFound {
    std::vector<Minutia> kept;
    int spurious = 0;
};

// The foreground is binarised; minutiae are looked for in the blocks `inner`
// marks, those well inside it (where a line's end is not the foreground's).
// `period` is the ridges' spacing in pixels (about 9 at 500 ppi).
MinutiaeFound FindMinutiae(const GreyImage& image, const BlockField& field, const std::vector<std::uint8_t>& foreground,
                           const std::vector<std::uint8_t>& inner, double period);

}  // namespace livescan::quality
