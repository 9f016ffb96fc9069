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

// How one window row is made from the source rows interpolated across the
// window, which are held two pairs at a time (rows 2q and 2q + 1 of the
// source, the second no further than its last row): the pairs interpolated
// first, and the two held rows blended.
struct ResampleRowPlan {
    static constexpr std::uint16_t kNone = 0xFFFF;
    std::uint16_t fill[2];     // source pairs q interpolated before the row, in this order, or kNone
    std::uint8_t into[2];      // the slot (0 or 1) each goes into
    std::uint8_t base, other;  // the held rows blended (2 * slot + which of the pair): base's weight the larger
    std::uint8_t weight;       // other's weight (at most 64)
    bool mean;                 // both weights 64
};

// Resampling restricted to the part of the target that fitting keeps: at most
// 256 columns and 360 rows. Made per device, when its buffers are sized, so
// that a frame needs no division. Column taps past `columns` repeat the last
// one, so that whole blocks stay inside the source row.
struct ResampleTables {
    bool ready;
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
    int firstColumn, columns, outColumn;  // window columns and where they go in the output
    int firstRow, rows, outRow;
    // The window's columns in whole groups of 32 when those fit the output
    // row from outColumn, else 0 (the vector kernels then make each row in
    // steps that end at its last column).
    int groupedColumns;
    ResampleTap column[256];
    ResampleTap row[360];
    ResampleRowPlan plan[360];
    // Byte shuffles for the vector gather: block b reads 16 source bytes from
    // blockStart[b] and picks the near and far pixel of each of its 8 columns.
    // Only when every block fits 16 bytes and no weight is 128. With
    // groupedColumns, each four blocks are stored in the order 0, 2, 1, 3
    // (the AVX2 kernel's interleaved rows).
    bool gather;
    // From block pairedFrom to pairedTo (even), each two stored blocks a
    // 256-bit gather takes read one 32-byte window: the second block's
    // starts 16 bytes after the first's.
    int pairedFrom, pairedTo;
    std::uint32_t blockStart[kGatherBlocks];
    std::uint8_t control[kGatherBlocks][16];
    std::int8_t weight[kGatherBlocks][16];
};

// The blocks of 8 columns that the vector kernels interpolate a row in.
inline int HeldBlocks(const ResampleTables& t) {
    const int columns = t.groupedColumns > 0 ? t.groupedColumns : t.columns;
    return (columns + kGatherBlock - 1) / kGatherBlock;
}

// Fills `tables` for a source resampled to targetWidth x targetHeight and
// centred or cropped to 256 x 360; `ready` false when a size is not above 0.
void PrepareResampleTables(ResampleTables* tables, int sourceWidth, int sourceHeight, int targetWidth,
                           int targetHeight);

}  // namespace livescan
