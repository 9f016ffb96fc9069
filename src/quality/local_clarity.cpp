#include "quality/local_clarity.h"

#include <cmath>
#include <cstdlib>

namespace livescan::quality {

LocalClarity MeasureClarity(const RidgeSamples& s) {
    std::int64_t total = 0;
    for (std::int64_t v : s.profile) total += v;
    // Compared as sums: a column is ridge when its sum lies below the mean
    // column's; a sample (times 16 columns' worth) when it lies below it too.
    const std::int64_t level = total;  // 32 x the mean column sum
    bool ridge[kAcross];
    int ridgeColumns = 0;
    std::int64_t ridgeSum = 0, valleySum = 0;
    for (int i = 0; i < kAcross; ++i) {
        ridge[i] = s.profile[i] * kAcross < level;
        if (ridge[i]) {
            ++ridgeColumns;
            ridgeSum += s.profile[i];
        } else {
            valleySum += s.profile[i];
        }
    }
    LocalClarity out;
    const int valleyColumns = kAcross - ridgeColumns;
    out.ridgeShare = static_cast<double>(ridgeColumns) / kAcross;
    if (ridgeColumns == 0 || valleyColumns == 0) return out;
    std::int64_t lightInRidges = 0, darkInValleys = 0, wander = 0, grain = 0;
    for (int i = 0; i < kAcross; ++i) {
        const std::int64_t column = s.profile[i];
        for (int j = 0; j < kAlong; ++j) {
            const std::int64_t v = s.value[j][i];
            // v against the level: v * 16 * 32 against total.
            const bool light = v * kAlong * kAcross >= level;
            if (ridge[i] && light) ++lightInRidges;
            if (!ridge[i] && !light) ++darkInValleys;
            const std::int64_t off = v * kAlong - column;  // 16 x the sample's distance from its column's mean
            wander += off * off;
            if (j > 0) grain += std::llabs(v - s.value[j - 1][i]);
        }
    }
    out.broken = static_cast<double>(lightInRidges) / (ridgeColumns * kAlong);
    out.filled = static_cast<double>(darkInValleys) / (valleyColumns * kAlong);
    out.clarity = 1.0 - 0.5 * (out.broken + out.filled);
    // Samples are in 1/256 grey; columns hold 16 of them.
    const double unit = 1.0 / (256.0 * kAlong);
    out.contrast =
        (static_cast<double>(valleySum) / valleyColumns - static_cast<double>(ridgeSum) / ridgeColumns) * unit;
    out.wander = std::sqrt(static_cast<double>(wander) / (kAcross * kAlong)) * unit;
    out.grain = static_cast<double>(grain) / (kAcross * (kAlong - 1)) / 256.0;
    return out;
}

}  // namespace livescan::quality
