// The quality measure's feedback flags in words a person at the sensor can
// act on, and in codes a program can test. The flags are the image
// library's LSI_QUALITY_* bits.
#pragma once

#include <string>
#include <vector>

namespace livescan::service {

enum FeedbackFlag : int {
    kNoFinger = 0x01,
    kTooSmall = 0x02,
    kTooDry = 0x04,
    kTooWet = 0x08,
    kTooLight = 0x10,
    kMoved = 0x20,
};

struct Feedback {
    std::string code;   // "too_light"
    std::string text;   // "press a little harder"
    std::string shout;  // "PRESS HARDER", drawn on the preview
};

// One entry per flag raised, most pressing first; for none, "good" when
// the quality reaches `target`, "unjudged" when it was not measured, else
// "settling" (a finger whose image is still settling).
std::vector<Feedback> FeedbackFor(int flags, int quality, int target);

}  // namespace livescan::service
