// The foreground: the blocks where a finger touches the sensor and shows
// ridges, its area and where it lies. Blocks the image leaves at pure white
// without a grain of noise (a frame centred on a white field) lie outside
// the sensor's view; the foreground's edge along them counts as the view's
// edge.
#pragma once

#include <cstdint>
#include <vector>

#include "quality/block_field.h"

namespace livescan::quality {

struct BlockTraits {
    bool touched = false;      // darker or more varied than the bare glass
    bool ridged = false;       // and its window shows ridges
    bool outside = false;      // pure white: beyond the sensor's view
    int pixels = 0;            // of the image in the block (fewer at its right and lower edges)
    int black = 0, white = 0;  // of them, at the ends of the grey range (CellMoments)
};

struct Foreground {
    std::vector<std::uint8_t> mask;   // per block: 1 foreground
    std::vector<std::uint8_t> inner;  // 1 where a block and its eight neighbours are foreground
    int blocks = 0;
    int pixels = 0;                   // the foreground's area
    int viewPixels = 0;               // the area of the sensor's view (blocks not outside it)
    double centreX = 0, centreY = 0;  // the foreground's centre from the view's centre, pixels
    // Of the foreground's blocks, the share on the view's edge: a finger
    // half off the sensor lies along it.
    double edgeShare = 0;
};

// The foreground from the blocks' traits: ridged blocks, with isolated ones
// dropped and holes among them filled.
Foreground FindForeground(const BlockField& field, const std::vector<BlockTraits>& traits);

}  // namespace livescan::quality
