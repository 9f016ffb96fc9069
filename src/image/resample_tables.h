// The resampling of one device's frames worked out ahead: which source
// pixels and weights each output pixel of the fitted window takes.
#pragma once

#include <cstdint>

#include "image/gather_layout.h"

namespace livescan {

// One axis of the resampling rule for one target index.
struct ResampleTap {
    std::uint32_t near;   // left (upper) source index
    std::uint32_t far;    // right (lower) source index
    std::uint16_t wNear;  // 128 - fraction, or 64
    std::uint16_t wFar;   // fraction, or 64
};

// The source position of target index `t` along one axis, in 1/128 pixel,
// for a source of `sourceSize` resampled to `targetSize`.
ResampleTap ResampleTapAt(int t, int sourceSize, int targetSize);

// Resampling restricted to the part of the target that fitting keeps: at most
// 256 columns and 360 rows. Made per device, when its buffers are sized, so
// that a frame needs no division. Column taps past `columns` repeat the last
// one, so that whole blocks stay inside the source row.
struct ResampleTables {
    bool ready;
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
    int firstColumn, columns, outColumn;  // window columns and where they go in the output
    int firstRow, rows, outRow;
    ResampleTap column[256];
    ResampleTap row[360];
    // Byte shuffles for the vector gather: block b reads 16 source bytes from
    // blockStart[b] and picks the near and far pixel of each of its 8 columns.
    // Only when every block fits 16 bytes and no weight is 128. When
    // `columns` is a multiple of 32, each four blocks are stored in the
    // order 0, 2, 1, 3 (the AVX2 kernel's interleaved rows).
    bool gather;
    std::uint32_t blockStart[kGatherBlocks];
    std::uint8_t control[kGatherBlocks][16];
    std::int8_t weight[kGatherBlocks][16];
};

// Fills `tables` for a source resampled to targetWidth x targetHeight and
// centred or cropped to 256 x 360; `ready` false when a size is not above 0.
void PrepareResampleTables(ResampleTables* tables, int sourceWidth, int sourceHeight, int targetWidth,
                           int targetHeight);

}  // namespace livescan
