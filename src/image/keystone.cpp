#include "image/keystone.h"

#include <cstddef>
#include <cstring>

#include "image/frame_kernels.h"
#include "image/frame_ops.h"

namespace livescan {

namespace {

constexpr int kSourceWidth = kKeystoneSourceWidth;
constexpr int kSourceHeight = kKeystoneSourceHeight;
constexpr int kPlane = kKeystonePlaneWidth;
constexpr int kPlaneBytes = 120000;       // each plane's share of the work buffer
constexpr int kStretchedRows = 360;       // rows of plane B
constexpr int kStretchedFrom = 300;       // rows of plane A that are stretched
constexpr int kFirstUsedRow = 2;          // plane A rows 0 and 1 are not used
constexpr int kCropColumn = 22;
static_assert(kKeystoneWorkWidth * kKeystoneWorkHeight == 2 * kPlaneBytes, "two planes in the work buffer");
static_assert(kSourceHeight * kPlane <= kPlaneBytes && kStretchedRows * kPlane <= kPlaneBytes, "planes fit");
static_assert(kCropColumn + kOutputWidth <= kPlane, "the crop lies inside plane B");

// The optics widen the frame toward its top: each row is stretched about the
// centre column by a factor growing linearly from the bottom row.
constexpr double kFirstRowFactor = 0.052980132450331126;   // 16/302
constexpr double kSecondRowFactor = 0.005050505050505051;  // 1/198
constexpr double kBaseStretch = 1.01;
constexpr double kCentreColumn = 200.0;
constexpr double kScale = 0.75;
constexpr double kShift = 1.0;
constexpr double kVerticalFactor = 1.2033333333333334;     // 361/300

// The positions depend on nothing but row and column, so they are worked out
// once per process. For every source row and corrected byte x, the source
// pixel that the row pass leaves there; for every plane A row used, its plane
// B row.
struct KeystoneMaps {
    std::uint32_t pixel[kSourceHeight][kPlane];  // offset into the source frame
    int stretchedRow[kStretchedFrom];

    KeystoneMaps() {
        // The row area is not cleared between rows: a byte that no column of a
        // row reached would keep the previous row's pixel. That never happens
        // with these constants, but carrying the previous offset keeps the
        // maps faithful to the row pass in every case.
        std::uint32_t area[kPlane] = {};
        for (int r = 0; r < kSourceHeight; ++r) {
            const int y = kSourceHeight - 1 - r;
            const double k = static_cast<double>(y) * kFirstRowFactor * kSecondRowFactor + kBaseStretch;
            for (int i = 0; i < kSourceWidth; ++i) {
                const int x = static_cast<int>((static_cast<double>(i - 200) * k + kCentreColumn) * kScale + kShift);
                if (x >= 0 && x < kPlane) area[x] = static_cast<std::uint32_t>(r * kSourceWidth + i);
            }
            std::memcpy(pixel[r], area, sizeof area);
        }
        for (int j = 0; j < kStretchedFrom; ++j) {
            stretchedRow[j] = static_cast<int>(static_cast<double>(j) * kVerticalFactor);
        }
    }
};

const KeystoneMaps& Maps() {
    static const KeystoneMaps maps;  // built once, on first use, thread-safe
    return maps;
}

// The three passes followed back to the source: output byte (x, y) is plane
// B byte (x + 22, y), and plane B row y a copied plane A row or the mean of
// two; plane A byte (x, r) comes from the source pixel the row pass leaves.
struct ShuffledKeystone : KeystoneTables {
    ShuffledKeystone() : KeystoneTables() {
        const KeystoneMaps& maps = Maps();
        int prev = 0;
        std::uint16_t copiedFrom[kStretchedRows] = {};
        for (int j = 0; j < kStretchedFrom; ++j) {
            const int b = maps.stretchedRow[j];
            copiedFrom[b] = static_cast<std::uint16_t>(j + kFirstUsedRow);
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
            for (int x = 0; x < kOutputWidth; ++x) pixel[r][x] = maps.pixel[r][x + kCropColumn];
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

void KeystoneCorrect(const std::uint8_t* source, std::uint8_t* work, std::uint8_t* out) {
    const KeystoneMaps& maps = Maps();
    std::uint8_t* planeA = work;
    std::uint8_t* planeB = work + kPlaneBytes;

    for (int r = 0; r < kSourceHeight; ++r) {
        const std::uint32_t* from = maps.pixel[r];
        std::uint8_t* to = planeA + r * kPlane;
        for (int x = 0; x < kPlane; ++x) to[x] = source[from[x]];
    }

    int prev = 0;
    for (int j = 0; j < kStretchedFrom; ++j) {
        const int b = maps.stretchedRow[j];
        std::uint8_t* row = planeB + b * kPlane;
        std::memcpy(row, planeA + (j + kFirstUsedRow) * kPlane, kPlane);
        if (b - prev > 1) {
            // The stretch skips a row here: fill it with the mean of its two
            // neighbours.
            const std::uint8_t* above = planeB + prev * kPlane;
            std::uint8_t* gap = row - kPlane;
            for (int x = 0; x < kPlane; ++x) gap[x] = static_cast<std::uint8_t>((row[x] + above[x]) >> 1);
        }
        prev = b;
    }

    for (int r = 0; r < kStretchedRows; ++r) {
        std::memcpy(out + r * kOutputWidth, planeB + r * kPlane + kCropColumn, kOutputWidth);
    }
}

}  // namespace livescan
