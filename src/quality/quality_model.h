// The quality score and the flags' values from the features: models fitted
// to what a matcher makes of the simulator's impressions
// (tools/fit_quality.py; the coefficients and how they were made are in
// quality_model.cpp, which the tool writes).
#pragma once

#include "quality/feedback_flags.h"
#include "quality/quality_features.h"

namespace livescan::quality {

// 0 .. 100: the predicted genuine bozorth3 score on a log scale, 0 at 5 or
// less, 100 at 300 or more, about 49 at the matcher's threshold of 40.
int ScoreFeatures(const FeatureVector& features);

// The value behind each flag.
FlagIndices IndexFlags(const FeatureVector& features);

}  // namespace livescan::quality
