// Ridge-valley uniformity (after ISO/IEC 29794-4): along a window's
// signature, the width of each ridge over the width of the valley beside
// it. On a clean print the ratios stay alike across the print; broken
// ridges, filled valleys and noise make them scatter.
#pragma once

#include "quality/ridge_samples.h"

namespace livescan::quality {

struct RidgeValleyRatios {
    int count = 0;
    double ratio[kAcross / 2] = {};
};

// The ratios of the window's whole ridge and valley runs (runs cut by the
// window's ends are left out).
RidgeValleyRatios MeasureRidgeValleyRatios(const RidgeSamples& samples);

}  // namespace livescan::quality
