#include "image/keystone_maps.h"

#include <cstring>

#include "image/frame_ops.h"

namespace livescan {

namespace {

constexpr int kSourceWidth = kKeystoneSourceWidth;
constexpr int kSourceHeight = kKeystoneSourceHeight;
constexpr int kPlane = kKeystonePlaneWidth;
static_assert(kKeystoneWorkWidth * kKeystoneWorkHeight == 2 * kKeystonePlaneBytes, "two planes in the work buffer");
static_assert(kSourceHeight * kPlane <= kKeystonePlaneBytes && kKeystoneStretchedRows * kPlane <= kKeystonePlaneBytes,
              "planes fit");
static_assert(kKeystoneCropColumn + kOutputWidth <= kPlane, "the crop lies inside plane B");

// The optics widen the frame toward its top: each row is stretched about the
// centre column by a factor growing linearly from the bottom row.
constexpr double kFirstRowFactor = 0.052980132450331126;   // 16/302
constexpr double kSecondRowFactor = 0.005050505050505051;  // 1/198
constexpr double kBaseStretch = 1.01;
constexpr double kCentreColumn = 200.0;
constexpr double kScale = 0.75;
constexpr double kShift = 1.0;
constexpr double kVerticalFactor = 1.2033333333333334;  // 361/300

struct BuiltMaps : KeystoneMaps {
    BuiltMaps() : KeystoneMaps() {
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
        for (int j = 0; j < kKeystoneStretchedFrom; ++j) {
            stretchedRow[j] = static_cast<int>(static_cast<double>(j) * kVerticalFactor);
        }
    }
};

}  // namespace

const KeystoneMaps& TheKeystoneMaps() {
    static const BuiltMaps maps;
    return maps;
}

}  // namespace livescan
