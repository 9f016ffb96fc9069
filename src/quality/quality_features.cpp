#include "quality/quality_features.h"

namespace livescan::quality {

const char* FeatureName(int feature) {
    static const char* const kNames[kFeatureCount] = {"foreground_area",
                                                      "certainty_mean",
                                                      "certainty_low_share",
                                                      "flow",
                                                      "frequency_mean",
                                                      "frequency_deviation",
                                                      "clarity_mean",
                                                      "clarity_deviation",
                                                      "ridge_valley_uniformity",
                                                      "contrast",
                                                      "contrast_to_noise",
                                                      "grain_to_wander",
                                                      "minutiae",
                                                      "usable_minutiae",
                                                      "spurious_minutiae",
                                                      "ridge_share",
                                                      "broken",
                                                      "filled",
                                                      "edge_share",
                                                      "centre_offset",
                                                      "motion",
                                                      "image_mean",
                                                      "foreground_mean",
                                                      "local_quality_mean",
                                                      "coherent_area",
                                                      "period",
                                                      "touched_area",
                                                      "smear_share",
                                                      "contrast_to_grain",
                                                      "coverage",
                                                      "clipped_black",
                                                      "clipped_white",
                                                      "view_area"};
    if (feature < 0 || feature >= kFeatureCount) return nullptr;
    return kNames[feature];
}

}  // namespace livescan::quality
