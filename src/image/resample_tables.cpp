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
    // The 256-bit gather takes two stored blocks a vector; for a window of
    // whole 32-column groups, blocks 1 and 2 of each group change places so
    // that it makes blocks 0 and 2, then 1 and 3 (the interleaved order).
    if (t.gather && WholeInterleaveGroups(t.columns)) {
        for (int b = 0; b < kGatherBlocks; b += 4) {
            std::swap(t.blockStart[b + 1], t.blockStart[b + 2]);
            std::swap(t.control[b + 1], t.control[b + 2]);
            std::swap(t.weight[b + 1], t.weight[b + 2]);
        }
    }
    t.ready = true;
}

}  // namespace livescan
