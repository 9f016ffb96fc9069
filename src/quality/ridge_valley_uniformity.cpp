#include "quality/ridge_valley_uniformity.h"

namespace livescan::quality {

RidgeValleyRatios MeasureRidgeValleyRatios(const RidgeSamples& s) {
    std::int64_t total = 0;
    for (std::int64_t v : s.profile) total += v;
    // Runs of ridge (darker than the mean) and valley columns.
    int runs[kAcross];
    bool runIsRidge[kAcross];
    int n = 0;
    for (int i = 0; i < kAcross; ++i) {
        const bool ridge = s.profile[i] * kAcross < total;
        if (n > 0 && runIsRidge[n - 1] == ridge) {
            ++runs[n - 1];
        } else {
            runIsRidge[n] = ridge;
            runs[n++] = 1;
        }
    }
    RidgeValleyRatios out;
    // Whole runs are 1 .. n - 2; each ridge with the valley after it.
    for (int r = 1; r + 2 < n; ++r) {
        if (!runIsRidge[r]) continue;
        out.ratio[out.count++] = static_cast<double>(runs[r]) / runs[r + 1];
    }
    return out;
}

}  // namespace livescan::quality
