// The keystone correction traced back to the source, for the kernels: which
// source row(s) give each output row, and which source byte each output byte
// of a row takes.
#pragma once

#include <cstdint>

#include "image/gather_layout.h"

namespace livescan {

struct KeystoneBlock {
    std::uint16_t start;   // column in the source row of the block's 16-byte window
    std::uint8_t pattern;  // index into `patterns`
    std::uint8_t unused;
};

struct KeystoneTables {
    std::uint16_t upperRow[360];    // plane B row r: from this source row...
    std::uint16_t lowerRow[360];    // ...or the truncated mean of these two
    std::uint32_t pixel[302][256];  // output byte x of a row from source row r: offset in the frame
    bool gather[302];               // row r's blocks fit their windows
    KeystoneBlock block[302][kGatherBlocks];
    std::uint8_t patterns[128][16];
};

// Built once, on first use.
const KeystoneTables& TheKeystoneTables();

}  // namespace livescan
