// The features the quality score combines, each an integer in a fixed unit
// so that the score computed from them, here or by the fitting tool
// (tools/fit_quality.py), is the same on every machine.
#pragma once

#include <array>

namespace livescan::quality {

enum Feature : int {
    kForegroundArea,         // pixels of the foreground
    kCertaintyMean,          // orientation certainty over the foreground, 1/1000
    kCertaintyLowShare,      // share of foreground blocks with a certainty below 0.5, 1/1000
    kFlow,                   // orientation flow's mean excess turn, 1/1000
    kFrequencyMean,          // frequency-domain analysis, mean over the foreground, 1/1000
    kFrequencyDeviation,     // and its standard deviation, 1/1000
    kClarityMean,            // local clarity, mean, 1/1000
    kClarityDeviation,       // and its standard deviation, 1/1000
    kRidgeValleyUniformity,  // standard deviation of the ridge-valley width ratios, 1/1000
    kContrast,               // median ridge contrast over the foreground, grey levels / 10
    kContrastToNoise,        // median of contrast over the samples' wander along the ridges, 1/100
    kGrainToWander,          // median of grain over wander: pixel noise against broken ridges, 1/1000
    kMinutiae,               // minutiae kept
    kUsableMinutiae,         // of them, in blocks of local quality 50 or more
    kSpuriousMinutiae,       // candidates dropped as crowding
    kRidgeShare,             // share of ridge columns, mean over the foreground, 1/1000
    kBroken,                 // broken ridges' share, mean, 1/1000
    kFilled,                 // filled valleys' share, mean, 1/1000
    kEdgeShare,              // foreground blocks on the edge of the sensor's view, 1/1000
    kCentreOffset,           // distance of the foreground's centre from the view's, 1/1000 of the view's radius
                             // (that of a disc of the view's area)
    kMotion,                 // the ridges' sharpness's dependence on their direction, 1/1000
    kImageMean,              // grey level of the whole image, 1/10
    kForegroundMean,         // grey level of the foreground, 1/10
    kLocalQualityMean,       // the quality map's mean over the foreground, 0..100
    kCoherentArea,           // the foreground weighted by its orientation certainty, pixels
    kPeriod,                 // median ridge period over the foreground, 1/100 pixel
    kTouchedArea,            // pixels of the blocks the finger touches, ridges or not
    kSmearShare,             // of the touched blocks, the share dark but without ridges, 1/1000
    kContrastToGrain,        // median of contrast over grain: ridges against the sensor's pixel noise, 1/100
    kCoverage,               // the foreground's share of the sensor's view, 1/1000
    kClippedBlack,           // of the foreground's pixels, the share at grey 0 to 3, 1/1000
    kClippedWhite,           // and at 252 to 255, 1/1000
    kViewArea,               // pixels of the sensor's view: the image but for what lies pure white beyond it
    kFeatureCount
};

using FeatureVector = std::array<int, kFeatureCount>;

// The feature's name, as the fitting tool and LSI_QualityFeatureName give it.
const char* FeatureName(int feature);

}  // namespace livescan::quality
