// How the vector kernels walk an output row: in blocks of 8 columns, and on
// 256-bit vectors in groups of 32 columns held in an interleaved order.
#pragma once

namespace livescan {

constexpr int kGatherBlock = 8;                    // output columns per block
constexpr int kGatherBlocks = 256 / kGatherBlock;  // blocks of a 256-column row

// The vector kernels make a resampled window in whole groups of 32 columns
// where those fit the output row (the columns past the window's last are
// stored over afterwards); the 256-bit kernels hold the interpolated rows of
// such a window in an interleaved order (see frame_kernels_impl.h), for
// which the gather tables are stored accordingly.
constexpr int kInterleaveGroup = 32;
constexpr int WholeInterleaveGroups(int columns) {
    return (columns + kInterleaveGroup - 1) / kInterleaveGroup * kInterleaveGroup;
}

}  // namespace livescan
