/*
 * Table-driven pixel copies build plane A, its used rows are spread down plane B with skipped rows
 * interpolated, and a 256-column window of B becomes the output. Each pass reads what the one
 * before left in `work`.
 */
#include "image/keystone.h"

#include <cstddef>
#include <cstring>

#include "image/frame_ops.h"
#include "image/keystone_maps.h"

namespace livescan {

void KeystoneCorrect(const std::uint8_t* source, std::uint8_t* work, std::uint8_t* out) {
    constexpr int kPlane = kKeystonePlaneWidth;
    const KeystoneMaps& maps = TheKeystoneMaps();
    std::uint8_t* planeA = work;
    std::uint8_t* planeB = work + kKeystonePlaneBytes;

    for (int r = 0; r < kKeystoneSourceHeight; ++r) {
        const std::uint32_t* from = maps.pixel[r];
        std::uint8_t* to = planeA + r * kPlane;
        // Entries index the whole frame, so one plane row can draw on several source rows.
        for (int x = 0; x < kPlane; ++x) to[x] = source[from[x]];
    }

    int prev = 0;
    for (int j = 0; j < kKeystoneStretchedFrom; ++j) {
        const int b = maps.stretchedRow[j];
        std::uint8_t* row = planeB + b * kPlane;
        std::memcpy(row, planeA + (j + kKeystoneFirstUsedRow) * kPlane, kPlane);
        // With prev 4 and b 6, row 5 gets the rounded-down mean of rows 4 and 6. Only row b - 1 is
        // filled, so the map may advance by at most 2.
        if (b - prev > 1) {
            // The stretch skips a row here: fill it with the mean of its two
            // neighbours.
            const std::uint8_t* above = planeB + prev * kPlane;
            std::uint8_t* gap = row - kPlane;
            for (int x = 0; x < kPlane; ++x) gap[x] = static_cast<std::uint8_t>((row[x] + above[x]) >> 1);
        }
        prev = b;
    }

    // Row by row, since plane rows are 300 bytes apart and output rows 256.
    for (int r = 0; r < kKeystoneStretchedRows; ++r) {
        std::memcpy(out + r * kOutputWidth, planeB + r * kPlane + kKeystoneCropColumn, kOutputWidth);
    }
}

}  // namespace livescan
