#include "records/wsq/quantizer.h"

#include <cmath>

#include "records/wsq/exact_math.h"

namespace livescan::records::wsq {

namespace {

// The sample variance of `area`'s part starting at (dx, dy), w x h; 0 for
// fewer than two samples.
double Variance(const std::vector<float>& image, int width, const Area& area, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1 || w * h < 2) return 0;
    double sum = 0, squares = 0;
    for (int y = 0; y < h; ++y) {
        const float* p = image.data() + static_cast<std::size_t>(area.y + dy + y) * width + area.x + dx;
        for (int x = 0; x < w; ++x) {
            sum += p[x];
            squares += static_cast<double>(p[x]) * p[x];
        }
    }
    const double n = static_cast<double>(w) * h;
    return (squares - sum * sum / n) / (n - 1);
}

// The central part: an eighth in from the left, 9/32 down from the top,
// three quarters wide and 7/16 high; the whole subband when that part holds
// fewer than two samples.
double CentralVariance(const std::vector<float>& image, int width, const Area& a) {
    const int w = 3 * a.width / 4, h = 7 * a.height / 16;
    if (w * h < 2) return Variance(image, width, a, 0, 0, a.width, a.height);
    return Variance(image, width, a, a.width / 8, 9 * a.height / 32, w, h);
}

// Subband weights: 1 but for the finest coded subbands.
double Weight(int k) {
    static const double fine[8] = {1.32, 1.08, 1.42, 1.08, 1.32, 1.42, 1.08, 1.08};  // 52-59
    return k >= 52 && k < 60 ? fine[k - 52] : 1.0;
}

// The share of the image's samples a subband of each group holds.
double Share(int k) {
    return k < 4 ? 1.0 / 1024 : k < 51 ? 1.0 / 256 : 1.0 / 16;
}

}  // namespace

std::array<double, kSubbands> SubbandVariances(const std::vector<float>& image, int width, const Layout& layout) {
    std::array<double, kSubbands> v{};
    double coarse = 0;
    for (int k = 0; k < 4; ++k) {
        v[k] = CentralVariance(image, width, layout.subbands[k]);
        coarse += v[k];
    }
    for (int k = coarse < 20000 ? 0 : 4; k < kCodedSubbands; ++k) {
        const Area& a = layout.subbands[k];
        v[k] = coarse < 20000 ? Variance(image, width, a, 0, 0, a.width, a.height) : CentralVariance(image, width, a);
    }
    return v;
}

BinWidths AllocateBins(const std::array<double, kSubbands>& variances, double bitsPerPixel) {
    // A subband of variance below 1.01 is not coded at all.
    constexpr double kQuiet = 1.01;
    std::array<double, kSubbands> relative{}, sigma{};
    std::array<bool, kSubbands> active{};
    for (int k = 0; k < kCodedSubbands; ++k) {
        if (variances[k] < kQuiet) continue;
        active[k] = true;
        sigma[k] = std::sqrt(variances[k]);
        relative[k] = k < 4 ? 1.0 : 10.0 / (Weight(k) * ExactLog(variances[k]));
    }
    // q: the factor that spends the rate over the subbands in the set; a
    // subband whose bin would be five standard deviations wide gets no share
    // and leaves the set, until none does.
    double q = 0;
    for (;;) {
        double share = 0, logProduct = 0;
        for (int k = 0; k < kCodedSubbands; ++k) {
            if (!active[k]) continue;
            share += Share(k);
            logProduct += Share(k) * ExactLog(sigma[k] / relative[k]);
        }
        if (share == 0) break;
        // q = 2^(r / S - 1) / 2.5 / P^(1 / S), with P the product of
        // (sigma / Q')^share.
        q = ExactExp2(bitsPerPixel / share - 1) / 2.5 / ExactExp2(logProduct / share / 0.693147180559945309417232);
        bool dropped = false;
        for (int k = 0; k < kCodedSubbands; ++k) {
            if (active[k] && relative[k] / q >= 5 * sigma[k]) {
                active[k] = false;
                dropped = true;
            }
        }
        if (!dropped) break;
    }
    BinWidths bins;
    for (int k = 0; k < kCodedSubbands; ++k) {
        if (!active[k] || q <= 0) continue;
        bins.q[k] = relative[k] / q;
        bins.z[k] = 1.2 * bins.q[k];
    }
    return bins;
}

namespace {

// Calls `row(pointer, length, q, halfZero)` for every row of every coded
// subband, in the coded order.
template <typename Image, typename Row>
void ForEachCodedRow(Image* image, int width, const Layout& layout, const BinWidths& bins, Row row) {
    for (int k = 0; k < kCodedSubbands; ++k) {
        if (bins.q[k] <= 0) continue;
        const Area& a = layout.subbands[k];
        const float q = static_cast<float>(bins.q[k]);
        const float half = static_cast<float>(bins.z[k] / 2);
        for (int y = 0; y < a.height; ++y)
            row(image + static_cast<std::size_t>(a.y + y) * width + a.x, a.width, q, half);
    }
}

}  // namespace

void Quantise(const std::vector<float>& image, int width, const Layout& layout, const BinWidths& bins,
              std::vector<std::int32_t>& indices) {
    indices.clear();
    ForEachCodedRow(image.data(), width, layout, bins, [&](const float* p, int n, float q, float half) {
        for (int x = 0; x < n; ++x) {
            const float c = p[x];
            float m = 0;
            if (c > half) {
                m = std::floor((c - half) / q) + 1;
            } else if (c < -half) {
                m = -(std::floor((-c - half) / q) + 1);
            }
            if (m > 65535) m = 65535;
            if (m < -65535) m = -65535;
            indices.push_back(static_cast<std::int32_t>(m));
        }
    });
}

std::size_t CodedCount(const Layout& layout, const BinWidths& bins, int fromSubband, int toSubband) {
    std::size_t n = 0;
    for (int k = fromSubband; k < toSubband; ++k)
        if (bins.q[k] > 0) n += static_cast<std::size_t>(layout.subbands[k].width) * layout.subbands[k].height;
    return n;
}

void Dequantise(const std::vector<std::int32_t>& indices, const Layout& layout, const BinWidths& bins, double centre,
                int width, std::vector<float>& image) {
    std::size_t at = 0;
    const float c = static_cast<float>(centre);
    ForEachCodedRow(image.data(), width, layout, bins, [&](float* p, int n, float q, float half) {
        for (int x = 0; x < n; ++x) {
            const std::int32_t m = indices[at++];
            p[x] = m == 0  ? 0.0f
                   : m > 0 ? q * (static_cast<float>(m) - c) + half
                           : q * (static_cast<float>(m) + c) - half;
        }
    });
}

}  // namespace livescan::records::wsq
