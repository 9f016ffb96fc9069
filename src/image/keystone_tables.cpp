#include "image/keystone_tables.h"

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
        for (int m = 0; m < 128; ++m) {
            int at = 0;
            for (int i = 0; i < kGatherBlock; ++i) {
                patterns[m][i] = static_cast<std::uint8_t>(at);
                at += 1 + ((m >> i) & 1);
            }
            for (int i = kGatherBlock; i < 16; ++i) patterns[m][i] = 0x80;  // zero
        }
        for (int r = 0; r < kSourceHeight; ++r) {
            for (int x = 0; x < kOutputWidth; ++x) pixel[r][x] = maps.pixel[r][x + kKeystoneCropColumn];
            gather[r] = true;
            for (int k = 0; k < kGatherBlocks; ++k) {
                const std::uint32_t* at = pixel[r] + k * kGatherBlock;
                const std::uint32_t rowStart = static_cast<std::uint32_t>(r * kSourceWidth);
                int m = 0;
                bool fits = at[0] >= rowStart && at[0] - rowStart + 16 <= static_cast<std::uint32_t>(kSourceWidth);
                for (int i = 1; fits && i < kGatherBlock; ++i) {
                    const std::uint32_t step = at[i] - at[i - 1];
                    fits = at[i] > at[i - 1] && step <= 2;
                    m |= static_cast<int>(step - 1) << (i - 1);
                }
                if (!fits) {
                    gather[r] = false;
                    break;
                }
                block[r][k].start = static_cast<std::uint16_t>(at[0] - rowStart);
                block[r][k].pattern = static_cast<std::uint8_t>(m);
            }
        }
    }
};

}  // namespace

const KeystoneTables& TheKeystoneTables() {
    static const ShuffledKeystone tables;
    return tables;
}

}  // namespace livescan
