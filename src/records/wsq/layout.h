// Where the WSQ wavelet decomposition puts things: the 20 areas split in
// turn (each into four quadrants by one step of the filter bank along its
// rows, then its columns) and the 64 subbands they leave, in the order the
// quantiser and the coder take them.
//
// A split of n samples gives the low band ceil(n / 2) samples and the high
// band floor(n / 2). An area that is itself a high band along an axis
// ("inverted") keeps its high band first along that axis, so a quadrant's
// first half there has floor(n / 2) samples. Of an area's quadrants the
// top-right is inverted along x, the bottom-left along y, the bottom-right
// along both, whatever the area itself was.
#pragma once

#include <array>

namespace livescan::records::wsq {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Split {
    Area area;
    bool invertedX = false;  // high band first along x
    bool invertedY = false;
};

constexpr int kSplits = 20;
constexpr int kSubbands = 64;
// Subbands 60 to 63 (the finest diagonal details) are never coded.
constexpr int kCodedSubbands = 60;
// The coded data's blocks: subbands [0, 19), [19, 52), [52, 60).
constexpr int kBlockStart[4] = {0, 19, 52, 60};

struct Layout {
    std::array<Split, kSplits> splits;  // in the order the encoder applies them
    std::array<Area, kSubbands> subbands;
};

Layout MakeLayout(int width, int height);

}  // namespace livescan::records::wsq
