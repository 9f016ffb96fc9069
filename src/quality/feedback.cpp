#include "quality/feedback.h"

namespace livescan::quality {

int JudgeFeedback(const FeatureVector& f, const FlagIndices& indices, FeedbackValues& v) {
    v.noFinger = indices[FlagSlot(kNoFinger)];
    v.placement = indices[FlagSlot(kTooSmall)];
    v.dryness = indices[FlagSlot(kTooDry)];
    v.wetness = indices[FlagSlot(kTooWet)];
    v.lightness = indices[FlagSlot(kTooLight)];
    v.motion = indices[FlagSlot(kMoved)];
    v.area = f[kForegroundArea];
    v.edgeShare = f[kEdgeShare];
    if (f[kForegroundArea] < kNoFingerPixels) {
        v.noFinger = 1000;
        return kNoFinger;
    }
    int flags = 0;
    for (int slot = 0; slot < kFlagCount; ++slot)
        if (indices[static_cast<std::size_t>(slot)] > kFlagLimit) flags |= 1 << slot;
    return flags;
}

}  // namespace livescan::quality
