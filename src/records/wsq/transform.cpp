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

// The column passes: every column of the area at once, row by row, so that
// the rows are read in order (a column read down an image misses the cache
// at every sample). Each column's arithmetic is AnalyseLine's and
// SynthesiseLine's, term for term in the same order, so the results are the
// same bits.
void AnalyseColumns(float* image, int width, const Area& a, bool inverted, const Filters& f, std::vector<float>& copy) {
    const int w = a.width, n = a.height;
    copy.resize(static_cast<std::size_t>(w) * n);
    for (int y = 0; y < n; ++y)
        std::copy_n(image + static_cast<std::size_t>(a.y + y) * width + a.x, w,
                    copy.data() + static_cast<std::size_t>(y) * w);
    auto in = [&](int i) { return copy.data() + static_cast<std::size_t>(Reflect(i, n)) * w; };
    auto out = [&](int row) { return image + static_cast<std::size_t>(a.y + row) * width + a.x; };
    const int lows = (n + 1) / 2, highs = n / 2;
    const int lowRow = inverted ? highs : 0, highRow = inverted ? 0 : lows;
    for (int k = 0; k < lows; ++k) {
        const int c = 2 * k;
        const float *p0 = in(c), *m1 = in(c - 1), *p1 = in(c + 1), *m2 = in(c - 2), *p2 = in(c + 2), *m3 = in(c - 3),
                    *p3 = in(c + 3), *m4 = in(c - 4), *p4 = in(c + 4);
        float* o = out(lowRow + k);
        for (int x = 0; x < w; ++x)
            o[x] = f.low[0] * p0[x] + f.low[1] * (m1[x] + p1[x]) + f.low[2] * (m2[x] + p2[x]) +
                   f.low[3] * (m3[x] + p3[x]) + f.low[4] * (m4[x] + p4[x]);
    }
    for (int k = 0; k < highs; ++k) {
        const int c = 2 * k + 1;
        const float *p0 = in(c), *m1 = in(c - 1), *p1 = in(c + 1), *m2 = in(c - 2), *p2 = in(c + 2), *m3 = in(c - 3),
                    *p3 = in(c + 3);
        float* o = out(highRow + k);
        for (int x = 0; x < w; ++x)
            o[x] = f.high[0] * p0[x] + f.high[1] * (m1[x] + p1[x]) + f.high[2] * (m2[x] + p2[x]) +
                   f.high[3] * (m3[x] + p3[x]);
    }
}

void SynthesiseColumns(float* image, int width, const Area& a, bool inverted, const Filters& f,
                       std::vector<float>& copy) {
    const int w = a.width, n = a.height;
    copy.resize(static_cast<std::size_t>(w) * n);
    for (int y = 0; y < n; ++y)
        std::copy_n(image + static_cast<std::size_t>(a.y + y) * width + a.x, w,
                    copy.data() + static_cast<std::size_t>(y) * w);
    const int lows = (n + 1) / 2, highs = n / 2;
    const float* low = copy.data() + static_cast<std::size_t>(inverted ? highs : 0) * w;
    const float* high = copy.data() + static_cast<std::size_t>(inverted ? 0 : lows) * w;
    auto e = [&](int i) {
        const int r = Reflect(i, n);
        return ((r & 1) == 0 ? low : high) + static_cast<std::size_t>(r / 2) * w;
    };
    const float g0[4] = {f.high[0], -f.high[1], f.high[2], -f.high[3]};
    const float g1[5] = {f.low[0], -f.low[1], f.low[2], -f.low[3], f.low[4]};
    for (int i = 0; i < n; ++i) {
        const float *p0 = e(i), *m1 = e(i - 1), *p1 = e(i + 1), *m2 = e(i - 2), *p2 = e(i + 2), *m3 = e(i - 3),
                    *p3 = e(i + 3), *m4 = e(i - 4), *p4 = e(i + 4);
        float* o = image + static_cast<std::size_t>(a.y + i) * width + a.x;
        if ((i & 1) == 0) {
            for (int x = 0; x < w; ++x)
                o[x] = g0[0] * p0[x] + g1[1] * (m1[x] + p1[x]) + g0[2] * (m2[x] + p2[x]) + g1[3] * (m3[x] + p3[x]);
        } else {
            for (int x = 0; x < w; ++x)
                o[x] = g1[0] * p0[x] + g0[1] * (m1[x] + p1[x]) + g1[2] * (m2[x] + p2[x]) + g0[3] * (m3[x] + p3[x]) +
                       g1[4] * (m4[x] + p4[x]);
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
        line.assign(static_cast<std::size_t>(a.width) + 2 * kPad, 0.0f);
        for (int y = 0; y < a.height; ++y) {
            float* row = image.data() + static_cast<std::size_t>(a.y + y) * width + a.x;
            for (int x = 0; x < a.width; ++x) line[kPad + x] = row[x];
            Extend(line.data(), a.width);
            AnalyseLine(line.data(), a.width, s.invertedX, filters, row);
        }
        AnalyseColumns(image.data(), width, a, s.invertedY, filters, out);
    }
}

void Synthesise(std::vector<float>& image, int width, const Layout& layout, const Filters& filters) {
    std::vector<float> bands, scratch, out;
    for (int i = kSplits - 1; i >= 0; --i) {
        const Split& s = layout.splits[i];
        const Area& a = s.area;
        if (a.width < 1 || a.height < 1) continue;
        bands.assign(static_cast<std::size_t>(a.width), 0.0f);
        scratch.assign(static_cast<std::size_t>(a.width) + 2 * kPad, 0.0f);
        SynthesiseColumns(image.data(), width, a, s.invertedY, filters, out);
        for (int y = 0; y < a.height; ++y) {
            float* row = image.data() + static_cast<std::size_t>(a.y + y) * width + a.x;
            for (int x = 0; x < a.width; ++x) bands[x] = row[x];
            SynthesiseLine(bands.data(), a.width, s.invertedX, filters, scratch.data(), row);
        }
    }
}

}  // namespace livescan::records::wsq
