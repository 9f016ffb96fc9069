// What the extended interface says of each frame: its quality score and
// feedback (the image library's quality measure, src/quality) and whether a
// finger lies on the sensor, judged from the image.
#pragma once

#include <cstdint>

#include "readers/finger_presence.h"

namespace livescan::readers {

struct FrameJudgement {
    int quality = -1;  // 0 .. 100, -1 when not judged
    int feedback = 0;  // the quality measure's flags
    int foreground = 0;
    FingerPresence finger;
};

// Judges a 256 x 360 image: finger presence always, quality with
// `withQuality` (a few milliseconds).
FrameJudgement JudgeFrame(const std::uint8_t* image, bool withQuality);

}  // namespace livescan::readers
