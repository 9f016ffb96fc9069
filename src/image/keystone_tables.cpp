#include "image/keystone_tables.h"

#include <algorithm>
#include <cstring>

#include "image/frame_ops.h"
#include "image/keystone_maps.h"

namespace livescan {

namespace {

constexpr int kSourceWidth = kKeystoneSourceWidth;
constexpr int kSourceHeight = kKeystoneSourceHeight;

// The three passes followed back to the source: output byte (x, y) is plane
// B byte (x + 22, y), and plane B row y a copied plane A row or the mean of
// two; plane A byte (x, r) comes from the source pixel the row pass leaves.
struct ShuffledKeystone : KeystoneTables {
    int patternCount = 0;

    ShuffledKeystone() : KeystoneTables() {
        const KeystoneMaps& maps = TheKeystoneMaps();
        int prev = 0;
        std::uint16_t copiedFrom[kKeystoneStretchedRows] = {};
        for (int j = 0; j < kKeystoneStretchedFrom; ++j) {
            const int b = maps.stretchedRow[j];
            copiedFrom[b] = static_cast<std::uint16_t>(j + kKeystoneFirstUsedRow);
            upperRow[b] = lowerRow[b] = copiedFrom[b];
            if (b - prev > 1) {
                upperRow[b - 1] = copiedFrom[prev];
                lowerRow[b - 1] = copiedFrom[b];
            }
            prev = b;
        }
        for (int r = 0; r < kSourceHeight; ++r) {
            for (int x = 0; x < kOutputWidth; ++x) pixel[r][x] = maps.pixel[r][x + kKeystoneCropColumn];
            gather[r] = true;
            for (int g = 0; gather[r] && g < kKeystoneGroups; ++g) gather[r] = PlaceGroup(r, g);
        }
    }

    // The window and pattern of group g of row r; false when its bytes do not
    // fit one window in the row or the patterns are all taken.
    bool PlaceGroup(int r, int g) {
        const std::uint32_t rowStart = static_cast<std::uint32_t>(r * kSourceWidth);
        const std::uint32_t* at = pixel[r] + g * kKeystoneGroup;
        const std::uint32_t lowest = *std::min_element(at, at + kKeystoneGroup);
        const std::uint32_t highest = *std::max_element(at, at + kKeystoneGroup);
        if (lowest < rowStart || highest - lowest >= static_cast<std::uint32_t>(kKeystoneWindow)) return false;
        // The window starts at the group's first byte, or earlier where that
        // would take it past the end of the row.
        const std::uint32_t start =
            std::min(lowest - rowStart, static_cast<std::uint32_t>(kSourceWidth - kKeystoneWindow));
        if (highest - rowStart >= start + kKeystoneWindow) return false;
        std::uint8_t wanted[kKeystoneGroup];
        for (int i = 0; i < kKeystoneGroup; ++i) wanted[i] = static_cast<std::uint8_t>(at[i] - rowStart - start);
        int p = 0;
        while (p < patternCount && std::memcmp(offsets[p], wanted, sizeof wanted) != 0) ++p;
        if (p == patternCount) {
            if (patternCount == kKeystonePatterns) return false;
            ++patternCount;
            std::memcpy(offsets[p], wanted, sizeof wanted);
            const int half = kKeystoneWindow / 2;
            for (int i = 0; i < kKeystoneGroup; ++i) {
                const bool low = wanted[i] < half;
                control[p][i] = low ? wanted[i] : 0x80;
                control[p][half + i] = low ? 0x80 : static_cast<std::uint8_t>(wanted[i] - half);
            }
        }
        group[r][g].start = static_cast<std::uint16_t>(start);
        group[r][g].pattern = static_cast<std::uint16_t>(p * kKeystoneWindow);
        return true;
    }
};

}  // namespace

const KeystoneTables& TheKeystoneTables() {
    static const ShuffledKeystone tables;
    return tables;
}

}  // namespace livescan
