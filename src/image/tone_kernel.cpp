#include "image/tone_kernel.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace livescan {

namespace {

constexpr std::int64_t kUnit = 65536;           // the line's values carry 16 fraction bits
constexpr std::int64_t kSteepest = 64 * kUnit;  // slope bound: the steepest curve rises about 42.4 per step
constexpr int kMaxScale = 7;                    // 255 << scale leaves room for the added constant

// The offsets C for which floor((p * slope + C) / 2^16), clamped to 0..255,
// is curve[p] for every p: lo to hi inclusive (empty when lo > hi). A curve
// that never leaves 0 (or 255) bounds C on one side only; any 2^16
// consecutive offsets then do.
struct OffsetRange {
    std::int64_t lo, hi;
};

OffsetRange Offsets(const std::uint8_t* curve, std::int64_t slope) {
    bool bounded[2] = {false, false};
    OffsetRange range{0, 0};
    for (int p = 0; p < 256; ++p) {
        const std::int64_t rise = slope * p;
        if (curve[p] > 0) {
            const std::int64_t lo = curve[p] * kUnit - rise;
            if (!bounded[0] || lo > range.lo) range.lo = lo;
            bounded[0] = true;
        }
        if (curve[p] < 255) {
            const std::int64_t hi = (curve[p] + 1) * kUnit - 1 - rise;
            if (!bounded[1] || hi < range.hi) range.hi = hi;
            bounded[1] = true;
        }
    }
    if (!bounded[0]) range.lo = range.hi - (kUnit - 1);
    if (!bounded[1]) range.hi = range.lo + (kUnit - 1);
    return range;
}

std::int64_t Slack(const std::uint8_t* curve, std::int64_t slope) {
    const OffsetRange r = Offsets(curve, slope);
    return r.hi - r.lo;
}

// 1 / m modulo 2^16 for an odd m (Newton's iteration doubles the bits
// that are right each step, from the 3 that m itself gets right).
std::uint32_t InverseModUnit(std::uint32_t m) {
    std::uint32_t x = m;
    for (int n = 0; n < 4; ++n) x *= 2u - m * x;
    return x & 0xFFFFu;
}

// The one-multiplication form of slope multiplier << scale with an offset
// C in `range`: add * multiplier - offset * 2^16 = C, with add small
// enough that (255 << scale) + add fits 16 bits. For an odd multiplier each
// C has exactly one add modulo 2^16; the C of the range are tried in turn
// until one has an add that fits, and that form is checked input by input.
bool Encode(std::uint32_t multiplier, int scale, const OffsetRange& range, ToneKernel* kernel) {
    const std::uint32_t lastAdd = 65535u - (255u << scale);
    const std::uint32_t inverse = InverseModUnit(multiplier);
    const std::int64_t width = std::min<std::int64_t>(range.hi - range.lo, kUnit - 1);
    for (std::int64_t k = 0; k <= width; ++k) {
        const std::int64_t c = range.lo + k;
        const std::uint32_t residue = static_cast<std::uint32_t>(((c % kUnit) + kUnit) % kUnit);
        const std::uint32_t add = (residue * inverse) & 0xFFFFu;
        if (add > lastAdd) continue;
        const std::int64_t offset = (static_cast<std::int64_t>(add) * multiplier - c) / kUnit;  // exact
        kernel->scale = static_cast<std::uint16_t>(scale);
        kernel->add = static_cast<std::uint16_t>(add);
        kernel->multiplier = static_cast<std::uint16_t>(multiplier);
        kernel->offset = static_cast<std::uint16_t>(offset & 0xFFFF);
        for (int p = 0; p < 256; ++p) {
            if (LinearToneValue(*kernel, static_cast<unsigned>(p)) != kernel->table[p]) return false;
        }
        return true;
    }
    return false;
}

}  // namespace

void PrepareToneKernel(const std::uint8_t* curve, ToneKernel* kernel) {
    std::memcpy(kernel->table, curve, sizeof kernel->table);
    kernel->linear = false;
    kernel->scale = kernel->add = kernel->multiplier = kernel->offset = 0;
    // The slack left for C is a concave function of the slope (a minimum of
    // lines less a maximum of lines): ternary search finds its peak.
    std::int64_t lo = 0, hi = kSteepest;
    while (hi - lo > 2) {
        const std::int64_t m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (Slack(curve, m1) < Slack(curve, m2)) {
            lo = m1 + 1;
        } else {
            hi = m2;
        }
    }
    // Slopes near the peak that the form can take: an odd multiplier below
    // 2^16 shifted left by the least scale that allows, or the next ones.
    int least = 0;
    while (least < kMaxScale && (lo >> least) >= kUnit) ++least;
    for (int scale = least; scale <= kMaxScale; ++scale) {
        const std::int64_t centre = (lo >> scale) | 1;
        for (std::int64_t step = 0; step <= 64; step += 2) {
            for (const std::int64_t multiplier : {centre + step, centre - step}) {
                if (multiplier <= 0 || multiplier >= kUnit || (step == 0 && multiplier != centre)) continue;
                const OffsetRange range = Offsets(curve, multiplier << scale);
                if (range.lo > range.hi) continue;
                if (Encode(static_cast<std::uint32_t>(multiplier), scale, range, kernel)) {
                    kernel->linear = true;
                    return;
                }
            }
        }
    }
}

}  // namespace livescan
