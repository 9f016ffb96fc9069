// The keystone correction traced back to the source, for the kernels: which
// source row(s) give each output row, and which source byte each output byte
// of a row takes.
#pragma once

#include <cstdint>

namespace livescan {

// The vector kernels make an output row in groups of 16 bytes, each picked
// out of a 32-byte window of its source row by one of a few patterns (the
// correction narrows a row by about a quarter, so 16 output bytes span at
// most 21 source bytes; the rows' groups share 55 patterns).
constexpr int kKeystoneGroup = 16;
constexpr int kKeystoneGroups = 256 / kKeystoneGroup;
constexpr int kKeystoneWindow = 32;
constexpr int kKeystonePatterns = 64;  // the most the tables hold; a row needing another is made plainly

struct KeystoneGroup {
    std::uint16_t start;    // column in the source row of the group's window
    std::uint16_t pattern;  // its pattern's index times kKeystoneWindow: the pattern's byte offset in `control`
};

struct KeystoneTables {
    std::uint16_t upperRow[360];    // plane B row r: from this source row...
    std::uint16_t lowerRow[360];    // ...or the truncated mean of these two
    std::uint32_t pixel[302][256];  // output byte x of a row from source row r: offset in the frame
    bool gather[302];               // every group of row r has its window and a pattern
    KeystoneGroup group[302][kKeystoneGroups];
    // Per pattern, for the byte shuffle (x86): 16 bytes picking from the
    // window's first half, then 16 picking from its second (0x80 where the
    // byte is in the other half).
    alignas(32) std::uint8_t control[kKeystonePatterns][kKeystoneWindow];
    // Per pattern, the window offset of each output byte (ARM's two-register
    // table lookup).
    alignas(16) std::uint8_t offsets[kKeystonePatterns][kKeystoneGroup];
};

// Built once, on first use.
const KeystoneTables& TheKeystoneTables();

// The pattern of a group, for the lookup (`offsets`) and for the shuffle
// (`control`).
inline const std::uint8_t* OffsetsOf(const KeystoneTables& t, KeystoneGroup g) {
    return t.offsets[g.pattern / kKeystoneWindow];
}
inline const std::uint8_t* ControlOf(const KeystoneTables& t, KeystoneGroup g) {
    return t.control[g.pattern / kKeystoneWindow];
}

}  // namespace livescan
