// Feedback a person can act on: the flags raised, from the fitted values
// behind them and from what no model is needed for (an image without a
// finger on it).
#pragma once

#include "quality/feedback_flags.h"
#include "quality/foreground.h"
#include "quality/quality_features.h"
#include "quality/quality_measure.h"

namespace livescan::quality {

// The flags raised, with the values behind them in `values`. An image whose
// foreground is smaller than `kNoFingerPixels` has no finger on it: it
// raises that flag alone.
constexpr int kNoFingerPixels = 4 * kBlock * kBlock;
int JudgeFeedback(const FeatureVector& features, const FlagIndices& indices, FeedbackValues& values);

}  // namespace livescan::quality
