// The keystone correction's positions: they depend on nothing but row and
// column, so they are worked out once per process.
#pragma once

#include <cstdint>

#include "image/keystone.h"

namespace livescan {

constexpr int kKeystonePlaneBytes = 120000;  // each plane's share of the work buffer
constexpr int kKeystoneStretchedRows = 360;  // rows of plane B
constexpr int kKeystoneStretchedFrom = 300;  // rows of plane A that are stretched
constexpr int kKeystoneFirstUsedRow = 2;     // plane A rows 0 and 1 are not used
constexpr int kKeystoneCropColumn = 22;      // first column of plane B in the output

// For every source row and corrected byte x, the source pixel that the row
// pass leaves there; for every plane A row used, its plane B row.
struct KeystoneMaps {
    std::uint32_t pixel[kKeystoneSourceHeight][kKeystonePlaneWidth];  // offset into the source frame
    int stretchedRow[kKeystoneStretchedFrom];
};

// Built once, on first use, thread-safe.
const KeystoneMaps& TheKeystoneMaps();

}  // namespace livescan
