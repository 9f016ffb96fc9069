#include "feedback.h"

namespace livescan::service {

std::vector<Feedback> FeedbackFor(int flags, int quality, int target) {
    static const struct {
        int flag;
        Feedback words;
    } kTable[] = {
        {kNoFinger, {"no_finger", "place a finger on the sensor", "PLACE FINGER"}},
        {kTooSmall, {"off_centre", "place the finger in the middle of the sensor, flat", "CENTRE FINGER"}},
        {kTooLight, {"too_light", "press a little harder", "PRESS HARDER"}},
        {kTooDry, {"too_dry", "the finger is dry: moisten it a little", "TOO DRY"}},
        {kTooWet, {"too_wet", "the finger is wet: dry it", "TOO WET"}},
        {kMoved, {"moved", "hold the finger still", "HOLD STILL"}},
    };
    std::vector<Feedback> words;
    for (const auto& entry : kTable) {
        // With no finger on the sensor, nothing else is worth saying.
        if ((flags & entry.flag) != 0) words.push_back(entry.words);
        if ((flags & kNoFinger) != 0) break;
    }
    if (words.empty() && quality < 0) words.push_back({"unjudged", "the image's quality was not measured", ""});
    if (words.empty()) {
        if (quality >= target && quality >= 0)
            words.push_back({"good", "good", "GOOD"});
        else
            words.push_back({"settling", "keep the finger on the sensor", "HOLD ON"});
    }
    return words;
}

}  // namespace livescan::service
