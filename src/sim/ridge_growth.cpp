#include "sim/ridge_growth.h"

#include <algorithm>
#include <cmath>

namespace livescan::sim {

namespace {

constexpr int kOrientations = 32;
constexpr int kPeriods = 13;
constexpr double kPeriodSpread = 0.30;  // the bank covers the mean period +-30 %, in steps of 5 %

// One kernel as runs of taps along image rows, so that the filtering reads
// the field in contiguous stretches.
struct KernelRow {
    std::int32_t offset;  // of the run's first tap from the centre pixel
    std::int32_t length;
};
struct Kernel {
    std::vector<KernelRow> rows;
    std::vector<float> weights;  // the runs' weights, back to back
};

struct FilterBank {
    Kernel kernels[kPeriods][kOrientations];
};

int BankRadius(double meanPeriod) {
    return static_cast<int>(std::ceil(meanPeriod * (1 + kPeriodSpread) * 0.85));
}

// Even-symmetric Gabor kernels for every orientation and period bin, on a
// field `stride` wide, cut to a disc and with their mean removed so that
// flat areas give no response.
FilterBank BuildBank(double meanPeriod, int stride) {
    FilterBank bank;
    const int r = BankRadius(meanPeriod);
    for (int p = 0; p < kPeriods; ++p) {
        const double period = meanPeriod * (1 - kPeriodSpread + 2 * kPeriodSpread * p / (kPeriods - 1));
        const double across = 0.42 * period, along = 0.50 * period;
        for (int o = 0; o < kOrientations; ++o) {
            const double theta = kPi * o / kOrientations;
            const double dx = std::cos(theta), dy = std::sin(theta);
            std::vector<double> weight, envelope;
            Kernel& kernel = bank.kernels[p][o];
            for (int v = -r; v <= r; ++v) {
                const int reach = static_cast<int>(std::sqrt(static_cast<double>(r * r - v * v)));
                kernel.rows.push_back({v * stride - reach, 2 * reach + 1});
                for (int u = -reach; u <= reach; ++u) {
                    const double s = u * dx + v * dy;   // along the ridge
                    const double t = -u * dy + v * dx;  // across it
                    const double g = std::exp(-0.5 * (t * t / (across * across) + s * s / (along * along)));
                    envelope.push_back(g);
                    weight.push_back(g * std::cos(2 * kPi * t / period));
                }
            }
            double sum = 0, sumEnvelope = 0;
            for (std::size_t i = 0; i < weight.size(); ++i) {
                sum += weight[i];
                sumEnvelope += envelope[i];
            }
            for (std::size_t i = 0; i < weight.size(); ++i)
                kernel.weights.push_back(static_cast<float>(weight[i] - sum / sumEnvelope * envelope[i]));
        }
    }
    return bank;
}

float Filter(const Kernel& kernel, const float* centre) {
    const float* w = kernel.weights.data();
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (const KernelRow& row : kernel.rows) {
        const float* f = centre + row.offset;
        int i = 0;
        for (; i + 4 <= row.length; i += 4) {
            s0 += w[i] * f[i];
            s1 += w[i + 1] * f[i + 1];
            s2 += w[i + 2] * f[i + 2];
            s3 += w[i + 3] * f[i + 3];
        }
        for (; i < row.length; ++i) s0 += w[i] * f[i];
        w += row.length;
    }
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

std::vector<float> GrowRidges(const RidgeGrowth& g, Rng& rng) {
    const int w = g.width, h = g.height;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (w <= 0 || h <= 0 || g.orientation.size() != pixels || g.relativePeriod.size() != pixels) return {};
    const int pad = BankRadius(g.meanPeriod);
    const int stride = w + 2 * pad;
    const FilterBank bank = BuildBank(g.meanPeriod, stride);

    std::vector<std::uint16_t> kernel(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const double fp = (g.relativePeriod[i] - (1 - kPeriodSpread)) / (2 * kPeriodSpread) * (kPeriods - 1);
        const int p = std::clamp(static_cast<int>(std::lround(fp)), 0, kPeriods - 1);
        const int o = static_cast<int>(std::lround(g.orientation[i] / kPi * kOrientations)) % kOrientations;
        kernel[i] = static_cast<std::uint16_t>(p * kOrientations + o);
    }

    // The field is padded by a kernel's radius and zero outside the grid.
    std::vector<float> field(static_cast<std::size_t>(stride) * (h + 2 * pad), 0.0f);
    std::vector<float> next(field.size(), 0.0f);
    auto padded = [&](int x, int y) { return static_cast<std::size_t>(y + pad) * stride + x + pad; };
    // One spike at a random place in each cell of a grid `spacing` wide:
    // spikes strewn uniformly leave gaps that the passes do not fill, where
    // fronts meeting late leave flat grey patches or a knot of minutiae.
    const double spacing = std::max(4.0, g.spikeSpacing);
    for (double top = 0; top < h; top += spacing) {
        for (double left = 0; left < w; left += spacing) {
            const int x = std::min(w - 1, static_cast<int>(left + rng.Uniform() * spacing));
            const int y = std::min(h - 1, static_cast<int>(top + rng.Uniform() * spacing));
            field[padded(x, y)] = rng.Uniform() < 0.5 ? -1.0f : 1.0f;
        }
    }
    for (int pass = 0; pass < g.passes; ++pass) {
        double energy = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint16_t k = kernel[static_cast<std::size_t>(y) * w + x];
                const std::size_t at = padded(x, y);
                const float sum = Filter(bank.kernels[k / kOrientations][k % kOrientations], &field[at]);
                next[at] = sum;
                energy += static_cast<double>(sum) * sum;
            }
        }
        // Clipping makes the ridges saturate into a two-level pattern; the
        // gain brings the mean energy to a level where grown parts saturate
        // while the spikes' surroundings keep growing. The last pass is left
        // a little softer, as real ridges are.
        const float gain = static_cast<float>(1.6 / std::sqrt(energy / static_cast<double>(pixels) + 1e-12));
        const bool last = pass == g.passes - 1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::size_t at = padded(x, y);
                field[at] = std::clamp(next[at] * (last ? gain * 0.7f : gain), -1.0f, 1.0f);
            }
        }
    }
    std::vector<float> ridges(pixels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ridges[static_cast<std::size_t>(y) * w + x] = field[padded(x, y)];
    return ridges;
}

}  // namespace livescan::sim
