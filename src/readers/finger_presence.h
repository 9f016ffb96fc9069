// Whether an image shows a finger, from the image alone, for a reader that
// cannot be asked (the mass-storage form has no finger sensor): the area of
// 16 x 16 blocks that show ridges (a grey spread a bare glass never has, on
// a background darker than white) and the contrast between ridges and
// valleys there.
#pragma once

#include <cstdint>

namespace livescan::readers {

struct FingerPresence {
    bool present = false;
    int foreground = 0;  // pixels of the blocks that show ridges
    int contrast = 0;    // grey levels between the darker and lighter tenth of those blocks
};

// `image` is 256 x 360, row 0 at the top.
FingerPresence JudgeFingerPresence(const std::uint8_t* image);

}  // namespace livescan::readers
