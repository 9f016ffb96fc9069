// What each 16 x 16 block of an image shows in the 32 x 32 window centred
// on it: its grey levels' mean and spread, and its orientation field, the
// dominant direction of its gradients and how certain that direction is
// (the orientation certainty of ISO/IEC 29794-4: one less the ratio of the
// gradient covariance's smaller eigenvalue to its larger one).
#pragma once

#include <vector>

#include "quality/cell_moments.h"

namespace livescan::quality {

struct BlockWindow {
    int centreX = 0, centreY = 0;  // pixel of the window's centre
    double mean = 0;               // grey level
    double deviation = 0;          // standard deviation of the grey levels
    double energy = 0;             // mean squared gradient
    // The gradients' dominant direction as its doubled angle 2a (cos 2a,
    // sin 2a): across the ridges. (1, 0) where the window has no gradient.
    double cos2 = 1, sin2 = 0;
    // The orientation certainty, 0 (no direction) to 1 (one direction).
    double certainty = 0;
    // The unit normal to the ridges (cos a, sin a), x right and y down, and
    // along them (-sin a, cos a).
    double normalX = 1, normalY = 0;
};

struct BlockField {
    int blocksX = 0, blocksY = 0;  // ceil(width / 16), ceil(height / 16)
    std::vector<BlockWindow> blocks;

    const BlockWindow& At(int bx, int by) const { return blocks[static_cast<std::size_t>(by) * blocksX + bx]; }
};

BlockField MeasureBlocks(const GreyImage& image, const CellGrid& cells);

}  // namespace livescan::quality
