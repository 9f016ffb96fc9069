#include "quality/frequency_analysis.h"

#include <cmath>

namespace livescan::quality {

namespace {

// cos(2 pi m / 32) in 1/16384, m = 0 .. 31; sin(2 pi m / 32) is entry m - 8.
constexpr int kCosine[kAcross] = {16384, 16069,  15137,  13623,  11585,  9102,   6270,   3196,   0,      -3196,  -6270,
                                  -9102, -11585, -13623, -15137, -16069, -16384, -16069, -15137, -13623, -11585, -9102,
                                  -6270, -3196,  0,      3196,   6270,   9102,   11585,  13623,  15137,  16069};

// A Hann window in 1/1024, so that the ridges' frequency does not leak into
// its neighbours when the window holds no whole number of periods.
constexpr int kHann[kAcross] = {2,    22,   60,  116, 187, 271, 363, 462, 562, 661, 753, 837, 908, 964, 1002, 1022,
                                1022, 1002, 964, 908, 837, 753, 661, 562, 462, 363, 271, 187, 116, 60,  22,   2};

constexpr int kLowest = 2, kHighest = 6;  // the frequencies a ridge spacing may have

}  // namespace

FrequencyAnalysis AnalyseFrequencies(const RidgeSamples& samples) {
    std::int64_t mean = 0;
    for (std::int64_t v : samples.profile) mean += v;
    mean /= kAcross;
    std::int64_t d[kAcross];
    for (int i = 0; i < kAcross; ++i) d[i] = (samples.profile[i] - mean) * kHann[i] / 1024;
    // The amplitude of each frequency 1 .. 15 of the profile's DFT.
    double amplitude[kAcross / 2] = {};
    double total = 0;
    for (int k = 1; k < kAcross / 2; ++k) {
        std::int64_t re = 0, im = 0;
        for (int i = 0; i < kAcross; ++i) {
            const int m = (k * i) % kAcross;
            re += d[i] * kCosine[m];
            im += d[i] * kCosine[(m + kAcross - 8) % kAcross];
        }
        const double r = static_cast<double>(re), s = static_cast<double>(im);
        amplitude[k] = std::sqrt(r * r + s * s);
        total += amplitude[k];
    }
    FrequencyAnalysis out;
    if (total <= 0) return out;
    int best = kLowest;
    for (int k = kLowest + 1; k <= kHighest; ++k)
        if (amplitude[k] > amplitude[best]) best = k;
    out.score = (amplitude[best] + 0.3 * (amplitude[best - 1] + amplitude[best + 1])) / total;
    // The peak between frequencies, from the parabola through three.
    const double left = amplitude[best - 1], centre = amplitude[best], right = amplitude[best + 1];
    const double curvature = left - 2 * centre + right;
    double shift = curvature < 0 ? 0.5 * (left - right) / curvature : 0.0;
    shift = shift < -0.5 ? -0.5 : shift > 0.5 ? 0.5 : shift;
    out.period = kAcross / (best + shift);
    return out;
}

}  // namespace livescan::quality
