#include "records/wsq/transform.h"

#include <algorithm>

namespace livescan::records::wsq {

namespace {

constexpr int kPad = 4;  // the longest filter's half length

// The index inside [0, n) that whole-sample symmetric extension puts at `i`:
// the signal mirrored about its first and last samples (period 2n - 2).
int Reflect(int i, int n) {
    if (n == 1) return 0;
    const int period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// `line` holds n samples at [kPad, kPad + n); fills kPad samples either side
// with their mirror images.
void Extend(float* line, int n) {
    for (int k = 1; k <= kPad; ++k) {
        line[kPad - k] = line[kPad + Reflect(-k, n)];
        line[kPad + n - 1 + k] = line[kPad + Reflect(n - 1 + k, n)];
    }
}

// One analysis step along a line of n samples in `e` (extended): low band
// at the even positions, high band at the odd ones, into `out` with the low
// band first (or the high band first when inverted).
void AnalyseLine(const float* e, int n, bool inverted, const Filters& f, float* out) {
    const int lows = (n + 1) / 2, highs = n / 2;
    float* low = inverted ? out + highs : out;
    float* high = inverted ? out : out + lows;
    const float* c = e + kPad;
    for (int k = 0; k < lows; ++k) {
        const float* p = c + 2 * k;
        low[k] = f.low[0] * p[0] + f.low[1] * (p[-1] + p[1]) + f.low[2] * (p[-2] + p[2]) + f.low[3] * (p[-3] + p[3]) +
                 f.low[4] * (p[-4] + p[4]);
    }
    for (int k = 0; k < highs; ++k) {
        const float* p = c + 2 * k + 1;
        high[k] =
            f.high[0] * p[0] + f.high[1] * (p[-1] + p[1]) + f.high[2] * (p[-2] + p[2]) + f.high[3] * (p[-3] + p[3]);
    }
}

// The inverse of AnalyseLine: `bands` holds the line's two bands as laid
// out; `e` is scratch of n + 2 kPad samples; the n samples go to `out`.
//
// With the low band at even and the high band at odd positions (and each
// band's mirror images where the signal's would be), a sample is the sum of
// its neighbours weighted by the synthesis low-pass (the analysis high-pass
// modulated by (-1)^k) at even positions and the synthesis high-pass (the
// analysis low-pass modulated) at odd ones.
void SynthesiseLine(const float* bands, int n, bool inverted, const Filters& f, float* e, float* out) {
    const int lows = (n + 1) / 2, highs = n / 2;
    const float* low = inverted ? bands + highs : bands;
    const float* high = inverted ? bands : bands + lows;
    for (int i = -kPad; i < n + kPad; ++i) {
        const int r = Reflect(i, n);
        e[kPad + i] = (r & 1) == 0 ? low[r / 2] : high[r / 2];
    }
    // Synthesis taps, centre first: g0 from the high-pass, g1 from the low-pass.
    const float g0[4] = {f.high[0], -f.high[1], f.high[2], -f.high[3]};
    const float g1[5] = {f.low[0], -f.low[1], f.low[2], -f.low[3], f.low[4]};
    const float* c = e + kPad;
    for (int i = 0; i < n; ++i) {
        const float* p = c + i;
        if ((i & 1) == 0) {
            out[i] = g0[0] * p[0] + g1[1] * (p[-1] + p[1]) + g0[2] * (p[-2] + p[2]) + g1[3] * (p[-3] + p[3]);
        } else {
            out[i] = g1[0] * p[0] + g0[1] * (p[-1] + p[1]) + g1[2] * (p[-2] + p[2]) + g0[3] * (p[-3] + p[3]) +
                     g1[4] * (p[-4] + p[4]);
        }
    }
}

}  // namespace

const Filters& StandardFilters() {
    static const Filters filters = {
        {0.85269867900940344f, 0.37740285561265380f, -0.11062440441842342f, -0.02384946501938000f,
         0.03782845550699546f},
        {0.78848561640566439f, -0.41809227322221221f, -0.04068941760955844f, 0.06453888262893845f},
    };
    return filters;
}

void Analyse(std::vector<float>& image, int width, const Layout& layout, const Filters& filters) {
    std::vector<float> line, out;
    for (const Split& s : layout.splits) {
        const Area& a = s.area;
        if (a.width < 1 || a.height < 1) continue;
        line.assign(static_cast<std::size_t>(std::max(a.width, a.height)) + 2 * kPad, 0.0f);
        out.assign(static_cast<std::size_t>(std::max(a.width, a.height)), 0.0f);
        for (int y = 0; y < a.height; ++y) {
            float* row = image.data() + static_cast<std::size_t>(a.y + y) * width + a.x;
            for (int x = 0; x < a.width; ++x) line[kPad + x] = row[x];
            Extend(line.data(), a.width);
            AnalyseLine(line.data(), a.width, s.invertedX, filters, row);
        }
        for (int x = 0; x < a.width; ++x) {
            float* column = image.data() + static_cast<std::size_t>(a.y) * width + a.x + x;
            for (int y = 0; y < a.height; ++y) line[kPad + y] = column[static_cast<std::size_t>(y) * width];
            Extend(line.data(), a.height);
            AnalyseLine(line.data(), a.height, s.invertedY, filters, out.data());
            for (int y = 0; y < a.height; ++y) column[static_cast<std::size_t>(y) * width] = out[y];
        }
    }
}

void Synthesise(std::vector<float>& image, int width, const Layout& layout, const Filters& filters) {
    std::vector<float> bands, scratch, out;
    for (int i = kSplits - 1; i >= 0; --i) {
        const Split& s = layout.splits[i];
        const Area& a = s.area;
        if (a.width < 1 || a.height < 1) continue;
        const std::size_t longest = static_cast<std::size_t>(std::max(a.width, a.height));
        bands.assign(longest, 0.0f);
        scratch.assign(longest + 2 * kPad, 0.0f);
        out.assign(longest, 0.0f);
        for (int x = 0; x < a.width; ++x) {
            float* column = image.data() + static_cast<std::size_t>(a.y) * width + a.x + x;
            for (int y = 0; y < a.height; ++y) bands[y] = column[static_cast<std::size_t>(y) * width];
            SynthesiseLine(bands.data(), a.height, s.invertedY, filters, scratch.data(), out.data());
            for (int y = 0; y < a.height; ++y) column[static_cast<std::size_t>(y) * width] = out[y];
        }
        for (int y = 0; y < a.height; ++y) {
            float* row = image.data() + static_cast<std::size_t>(a.y + y) * width + a.x;
            for (int x = 0; x < a.width; ++x) bands[x] = row[x];
            SynthesiseLine(bands.data(), a.width, s.invertedX, filters, scratch.data(), row);
        }
    }
}

}  // namespace livescan::records::wsq
