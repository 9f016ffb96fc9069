#include "sim/ridge_growth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/work_crew.h"

namespace livescan::sim {

namespace {

constexpr int kOrientations = 32;
constexpr int kPeriods = 13;
constexpr int kKernels = kPeriods * kOrientations;
constexpr double kPeriodSpread = 0.30;  // the bank covers the mean period +-30 %, in steps of 5 %

// A kernel's response is its taps' products summed, in float, into four
// partial sums: along each image row of the kernel's disc, tap i goes to sum
// i % 4, and the taps beyond the last whole four to the first sum, one after
// the other; the four are added as (s0 + s1) + (s2 + s3). The ridges are
// these sums' exact bits, so the order is kept whatever the filtering's
// shape: every kernel is a list of steps, each adding four products (one
// per sum) of four weights and the field's four values from an offset, and
// a step for a lone tap adds it to the first sum and a product of a zero
// weight to the others. Such a product is a zero, and a sum that starts at
// +0 is never -0, so adding it changes no bit. The steps' offsets are the
// same for every kernel of a bank (all are one disc): only the weights
// differ.
using Lanes = float __attribute__((vector_size(16)));

Lanes Load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct FilterBank {
    int steps = 0;
    std::vector<std::int32_t> offsets;  // per step, from the centre pixel in the padded field
    std::vector<Lanes> weights;         // kKernels x steps, kernel after kernel
    const Lanes* Kernel(int k) const { return weights.data() + static_cast<std::size_t>(k) * steps; }
};

int BankRadius(double meanPeriod) {
    return static_cast<int>(std::ceil(meanPeriod * (1 + kPeriodSpread) * 0.85));
}

// Even-symmetric Gabor kernels for every orientation and period bin, on a
// field `stride` wide, cut to a disc and with their mean removed so that
// flat areas give no response.
FilterBank BuildBank(double meanPeriod, int stride, WorkCrew& crew) {
    FilterBank bank;
    const int r = BankRadius(meanPeriod);
    struct Row {
        int v, reach;
    };
    std::vector<Row> rows;
    for (int v = -r; v <= r; ++v) {
        const int reach = static_cast<int>(std::sqrt(static_cast<double>(r * r - v * v)));
        rows.push_back({v, reach});
        const int length = 2 * reach + 1;
        for (int i = 0; i < length; i += i + 4 <= length ? 4 : 1) bank.offsets.push_back(v * stride - reach + i);
    }
    bank.steps = static_cast<int>(bank.offsets.size());
    bank.weights.resize(static_cast<std::size_t>(kKernels) * bank.steps);
    crew.ForEach(kKernels, [&](int k) {
        const int p = k / kOrientations, o = k % kOrientations;
        const double period = meanPeriod * (1 - kPeriodSpread + 2 * kPeriodSpread * p / (kPeriods - 1));
        const double across = 0.42 * period, along = 0.50 * period;
        const double theta = kPi * o / kOrientations;
        const double dx = std::cos(theta), dy = std::sin(theta);
        std::vector<double> weight, envelope;
        for (const Row& row : rows) {
            const int v = row.v;
            for (int u = -row.reach; u <= row.reach; ++u) {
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
        Lanes* step = bank.weights.data() + static_cast<std::size_t>(k) * bank.steps;
        std::size_t tap = 0;
        for (const Row& row : rows) {
            const int length = 2 * row.reach + 1;
            for (int i = 0; i < length;) {
                Lanes w = {0, 0, 0, 0};
                const int lanes = i + 4 <= length ? 4 : 1;
                for (int lane = 0; lane < lanes; ++lane, ++tap)
                    w[lane] = static_cast<float>(weight[tap] - sum / sumEnvelope * envelope[tap]);
                *step++ = w;
                i += lanes;
            }
        }
    });
    return bank;
}

// The responses at `count` (at most kBlock) pixels side by side in a row,
// centred at centre[0], centre[1], ..., each through its own kernel. The
// pixels are filtered together so that their sums' chains of additions
// overlap.
constexpr int kBlock = sizeof(void*) == 8 ? 8 : 4;  // i686 has 8 vector registers

template <int N>
void FilterBlock(const FilterBank& bank, const std::uint16_t* kernel, const float* centre, float* out) {
    const Lanes* w[N];
    Lanes sum[N];
#pragma GCC unroll 8
    for (int p = 0; p < N; ++p) {
        w[p] = bank.Kernel(kernel[p]);
        sum[p] = Lanes{0, 0, 0, 0};
    }
    const std::int32_t* offset = bank.offsets.data();
    for (int s = 0; s < bank.steps; ++s) {
        const float* f = centre + offset[s];
#pragma GCC unroll 8
        for (int p = 0; p < N; ++p) sum[p] += w[p][s] * Load(f + p);
    }
#pragma GCC unroll 8
    for (int p = 0; p < N; ++p) out[p] = (sum[p][0] + sum[p][1]) + (sum[p][2] + sum[p][3]);
}

void FilterRow(const FilterBank& bank, const std::uint16_t* kernel, const float* centre, float* out, int width) {
    int x = 0;
    for (; x + kBlock <= width; x += kBlock) FilterBlock<kBlock>(bank, kernel + x, centre + x, out + x);
    for (; x < width; ++x) FilterBlock<1>(bank, kernel + x, centre + x, out + x);
}

}  // namespace

std::vector<float> GrowRidges(const RidgeGrowth& g, Rng& rng, WorkCrew& crew) {
    const int w = g.width, h = g.height;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (w <= 0 || h <= 0 || g.orientation.size() != pixels || g.relativePeriod.size() != pixels) return {};
    const int pad = BankRadius(g.meanPeriod);
    const int stride = w + 2 * pad;
    const FilterBank bank = BuildBank(g.meanPeriod, stride, crew);

    std::vector<std::uint16_t> kernel(pixels);
    crew.ForEach(h, [&](int y) {
        for (std::size_t i = static_cast<std::size_t>(y) * w, end = i + w; i < end; ++i) {
            const double fp = (g.relativePeriod[i] - (1 - kPeriodSpread)) / (2 * kPeriodSpread) * (kPeriods - 1);
            const int p = std::clamp(static_cast<int>(std::lround(fp)), 0, kPeriods - 1);
            const int o = static_cast<int>(std::lround(g.orientation[i] / kPi * kOrientations)) % kOrientations;
            kernel[i] = static_cast<std::uint16_t>(p * kOrientations + o);
        }
    });

    // The field is padded by a kernel's radius and zero outside the grid;
    // a step's four values reach up to three beyond a kernel's disc, so the
    // last padded row is followed by a few more zeros.
    std::vector<float> field(static_cast<std::size_t>(stride) * (h + 2 * pad) + 4, 0.0f);
    std::vector<float> next(pixels, 0.0f);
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
        crew.ForEach(h, [&](int y) {
            const std::size_t row = static_cast<std::size_t>(y) * w;
            FilterRow(bank, &kernel[row], &field[padded(0, y)], &next[row], w);
        });
        double energy = 0;
        for (const float sum : next) energy += static_cast<double>(sum) * sum;
        // Clipping makes the ridges saturate into a two-level pattern; the
        // gain brings the mean energy to a level where grown parts saturate
        // while the spikes' surroundings keep growing. The last pass is left
        // a little softer, as real ridges are.
        const float gain = static_cast<float>(1.6 / std::sqrt(energy / static_cast<double>(pixels) + 1e-12));
        const float scale = pass == g.passes - 1 ? gain * 0.7f : gain;
        crew.ForEach(h, [&](int y) {
            const float* in = &next[static_cast<std::size_t>(y) * w];
            float* out = &field[padded(0, y)];
            for (int x = 0; x < w; ++x) out[x] = std::clamp(in[x] * scale, -1.0f, 1.0f);
        });
    }
    std::vector<float> ridges(pixels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ridges[static_cast<std::size_t>(y) * w + x] = field[padded(x, y)];
    return ridges;
}

}  // namespace livescan::sim
