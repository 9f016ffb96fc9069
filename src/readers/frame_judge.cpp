#include "readers/frame_judge.h"

#include <new>

#include "quality/quality_measure.h"

namespace livescan::readers {

namespace {
constexpr int kWidth = 256, kHeight = 360;
}

FrameJudgement JudgeFrame(const std::uint8_t* image, bool withQuality) {
    FrameJudgement judgement;
    judgement.finger = JudgeFingerPresence(image);
    judgement.foreground = judgement.finger.foreground;
    if (!withQuality) return judgement;
    try {
        const quality::QualityMeasurement m = quality::MeasureQuality(quality::GreyImage{image, kWidth, kHeight});
        judgement.quality = m.score;
        judgement.feedback = m.flags;
        judgement.foreground = m.foregroundPixels;
    } catch (const std::bad_alloc&) {
        // Without memory for the measure the frame goes unjudged.
    }
    return judgement;
}

}  // namespace livescan::readers
