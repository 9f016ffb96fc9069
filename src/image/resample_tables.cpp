#include "image/resample_tables.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "image/frame_ops.h"

namespace livescan {

// The source position of target index `t` along one axis, in 1/128 pixel.
// The product t * sourceSize * 128 passes 2^31 for sizes a valid record can
// announce (a 2073-row frame at 128 dpi scaled to 8098 rows), so it is formed
// in 64 bits; the result is the exact truncated quotient.
ResampleTap ResampleTapAt(int t, int sourceSize, int targetSize) {
    const std::int64_t q = static_cast<std::int64_t>(t) * sourceSize * 128 / targetSize;
    const std::uint32_t whole = static_cast<std::uint32_t>(q >> 7);
    const std::uint32_t fraction = static_cast<std::uint32_t>(q & 127);
    ResampleTap tap;
    tap.near = whole;
    tap.far =
        whole + 1 < static_cast<std::uint32_t>(sourceSize) ? whole + 1 : static_cast<std::uint32_t>(sourceSize - 1);
    // On a source pixel, with the sizes differing, the sample is the mean of
    // that pixel and the next one.
    if (fraction == 0 && sourceSize != targetSize) {
        tap.wNear = 64;
        tap.wFar = 64;
    } else {
        tap.wNear = static_cast<std::uint16_t>(128 - fraction);
        tap.wFar = static_cast<std::uint16_t>(fraction);
    }
    return tap;
}

namespace {

// Which pairs of source rows each window row needs interpolated and which
// held rows it blends: a pair is kept while rows use it, and a new one goes
// into the slot that the row's other pair does not hold (or the one filled
// longer ago).
void PlanRows(ResampleTables* tables) {
    ResampleTables& t = *tables;
    std::uint32_t held[2] = {UINT32_MAX, UINT32_MAX};
    int older = 0;
    for (int i = 0; i < t.rows; ++i) {
        ResampleRowPlan& plan = t.plan[i];
        plan.fill[0] = plan.fill[1] = ResampleRowPlan::kNone;
        plan.into[0] = plan.into[1] = 0;
        int fills = 0;
        auto fetch = [&](std::uint32_t r, int keep) {
            const std::uint32_t pair = r / 2;
            if (held[0] == pair) return 0;
            if (held[1] == pair) return 1;
            const int slot = keep >= 0 ? 1 - keep : older;
            plan.fill[fills] = static_cast<std::uint16_t>(pair);
            plan.into[fills] = static_cast<std::uint8_t>(slot);
            ++fills;
            held[slot] = pair;
            older = 1 - slot;
            return slot;
        };
        const ResampleTap& tap = t.row[i];
        const int upperSlot = fetch(tap.near, -1);
        const int upper = 2 * upperSlot + static_cast<int>(tap.near % 2);
        const int lower = tap.wFar == 0 ? upper : 2 * fetch(tap.far, upperSlot) + static_cast<int>(tap.far % 2);
        const bool lowerSmaller = tap.wFar < tap.wNear;
        plan.base = static_cast<std::uint8_t>(lowerSmaller ? upper : lower);
        plan.other = static_cast<std::uint8_t>(lowerSmaller ? lower : upper);
        plan.weight = static_cast<std::uint8_t>(lowerSmaller ? tap.wFar : tap.wNear);
        plan.mean = tap.wNear == 64 && tap.wFar == 64;
    }
}

// Where each two stored blocks that a 256-bit gather takes together can
// read one 32-byte window (the first block from its first 16 bytes, the
// second from the rest), their windows are moved there, so that the gather
// loads it whole: for the longest run of such pairs, blocks pairedFrom to
// pairedTo (a pair at the start or the end of a row may reach past it).
void PairWindows(ResampleTables* tables) {
    ResampleTables& t = *tables;
    const int blocks = (HeldBlocks(t) + 1) / 2 * 2;
    const std::int64_t lastStart = t.sourceWidth - 32;
    std::int64_t start[kGatherBlocks / 2];
    int runFrom = 0;
    t.pairedFrom = t.pairedTo = 0;
    for (int b = 0; b < blocks; b += 2) {
        // The source columns each block reads, from its window and shuffle.
        auto reach = [&](int k, bool highest) {
            const std::uint8_t* c = t.control[k];
            return static_cast<std::int64_t>(t.blockStart[k]) +
                   (highest ? *std::max_element(c, c + 16) : *std::min_element(c, c + 16));
        };
        const std::int64_t low = std::max({reach(b, true) - 15, reach(b + 1, true) - 31, std::int64_t{0}});
        const std::int64_t high = std::min({reach(b, false), reach(b + 1, false) - 16, lastStart});
        start[b / 2] = low;
        if (low > high) {
            runFrom = b + 2;
        } else if (b + 2 - runFrom > t.pairedTo - t.pairedFrom) {
            t.pairedFrom = runFrom;
            t.pairedTo = b + 2;
        }
    }
    for (int k = t.pairedFrom; k < t.pairedTo; ++k) {
        const std::int64_t at = start[k / 2] + 16 * (k % 2);
        for (auto& c : t.control[k]) c = static_cast<std::uint8_t>(t.blockStart[k] + c - at);
        t.blockStart[k] = static_cast<std::uint32_t>(at);
    }
}

}  // namespace

void PrepareResampleTables(ResampleTables* tables, int sourceWidth, int sourceHeight, int targetWidth,
                           int targetHeight) {
    ResampleTables& t = *tables;
    t = ResampleTables{};
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
    t.sourceWidth = sourceWidth;
    t.sourceHeight = sourceHeight;
    t.targetWidth = targetWidth;
    t.targetHeight = targetHeight;
    // The window that fitting keeps of the target (CentreCropWindow).
    if (targetWidth > kOutputWidth) {
        t.firstColumn = (targetWidth - kOutputWidth) / 2;
        t.columns = kOutputWidth;
    } else {
        t.columns = targetWidth;
        t.outColumn = (kOutputWidth - targetWidth) / 2;
    }
    if (targetHeight > kOutputHeight) {
        t.firstRow = (targetHeight - kOutputHeight) / 2;
        t.rows = kOutputHeight;
    } else {
        t.rows = targetHeight;
        t.outRow = (kOutputHeight - targetHeight) / 2;
    }
    for (int j = 0; j < kOutputWidth; ++j) {
        t.column[j] = ResampleTapAt(t.firstColumn + std::min(j, t.columns - 1), sourceWidth, targetWidth);
    }
    for (int i = 0; i < t.rows; ++i) t.row[i] = ResampleTapAt(t.firstRow + i, sourceHeight, targetHeight);
    const int grouped = WholeInterleaveGroups(t.columns);
    t.groupedColumns = t.outColumn + grouped <= kOutputWidth ? grouped : 0;
    PlanRows(&t);

    // Signed byte weights hold up to 127: a weight of 128 (a direction
    // copied, sizes equal) goes the plain way, as does a row too narrow for
    // a 16-byte window.
    t.gather = sourceWidth >= 16;
    for (int b = 0; t.gather && b < kGatherBlocks; ++b) {
        const ResampleTap* block = t.column + b * kGatherBlock;
        const std::uint32_t start = std::min(block[0].near, static_cast<std::uint32_t>(sourceWidth - 16));
        t.blockStart[b] = start;
        for (int i = 0; i < kGatherBlock; ++i) {
            const ResampleTap& c = block[i];
            if (c.near < start || c.far < start || c.near - start > 15 || c.far - start > 15 || c.wNear > 127 ||
                c.wFar > 127) {
                t.gather = false;
                break;
            }
            t.control[b][2 * i] = static_cast<std::uint8_t>(c.near - start);
            t.control[b][2 * i + 1] = static_cast<std::uint8_t>(c.far - start);
            t.weight[b][2 * i] = static_cast<std::int8_t>(c.wNear);
            t.weight[b][2 * i + 1] = static_cast<std::int8_t>(c.wFar);
        }
    }
    // The 256-bit gather takes two stored blocks a vector; for a window made
    // in whole 32-column groups, blocks 1 and 2 of each group change places
    // so that it makes blocks 0 and 2, then 1 and 3 (the interleaved order).
    if (t.gather && t.groupedColumns > 0) {
        for (int b = 0; b < kGatherBlocks; b += 4) {
            std::swap(t.blockStart[b + 1], t.blockStart[b + 2]);
            std::swap(t.control[b + 1], t.control[b + 2]);
            std::swap(t.weight[b + 1], t.weight[b + 2]);
        }
    }
    if (t.gather) PairWindows(&t);
    t.ready = true;
}

}  // namespace livescan
