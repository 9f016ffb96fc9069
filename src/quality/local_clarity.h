// Local clarity of a window's ridges (after the local clarity score of
// ISO/IEC 29794-4): the signature's mean divides the window's columns into
// ridges (darker) and valleys; a sample that falls on the wrong side of that
// level in its column is where a ridge is broken (a light sample in a ridge)
// or a valley filled (a dark one in a valley). Also the ridges' contrast
// and share of the window, and how much the samples wander along the ridges.
#pragma once

#include "quality/ridge_samples.h"

namespace livescan::quality {

struct LocalClarity {
    double clarity = 0;     // 1 less the mean of `broken` and `filled`, 0 to 1
    double broken = 0;      // share of the ridge columns' samples lighter than the level
    double filled = 0;      // share of the valley columns' samples darker than it
    double ridgeShare = 0;  // share of the columns that are ridge
    double contrast = 0;    // grey levels between the valley columns' mean and the ridge columns'
    double wander = 0;      // standard deviation of the samples about their column's mean, grey levels
    double grain = 0;       // mean difference of neighbouring samples along a ridge, grey levels
};

LocalClarity MeasureClarity(const RidgeSamples& samples);

}  // namespace livescan::quality
