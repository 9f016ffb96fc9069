// Ridges grown by iterative Gabor filtering, the synthesis of Cappelli, Maio
// and Maltoni (SFinGe): starting from a few random spikes, each pass filters
// the pattern with an even Gabor kernel tuned to the local ridge direction
// and period and clips the result, until clean ridges cover the grid. Where
// two growing patterns meet out of step, a ridge ends or forks: the sparser
// the spikes, the fewer the minutiae (most of a finger's minutiae are those
// its ridge flow forces, though: see the ridge period in master_print.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_random.h"

namespace livescan::sim {

struct RidgeGrowth {
    int width = 0, height = 0;
    double meanPeriod = 9.0;            // pixels
    std::vector<float> orientation;     // per pixel, ridge direction 0 .. pi (y down)
    std::vector<float> relativePeriod;  // per pixel, the local period over meanPeriod (0.7 .. 1.3)
    double spikeSpacing = 22.0;         // pixels between the starting spikes: one in each cell of this grid
    int passes = 12;                    // enough for fronts from spikes this far apart to meet: spacing / 4 + 6
};

class WorkCrew;

// The grown pattern, width x height values in -1 (valley) .. 1 (ridge),
// filtered on `crew`'s threads: the same values with any crew.
std::vector<float> GrowRidges(const RidgeGrowth& growth, Rng& rng, WorkCrew& crew);

}  // namespace livescan::sim
