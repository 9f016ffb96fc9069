// Frequency-domain analysis of a window's signature: how much of the
// profile across its ridges lies at one spatial frequency, the ridges'
// (after the frequency-domain analysis of ISO/IEC 29794-4: the dominant
// frequency's amplitude, with a share of its two neighbours', over the sum of
// all amplitudes). A clean print gives one strong frequency; noise, smears
// and broken ridges spread the spectrum.
#pragma once

#include "quality/ridge_samples.h"

namespace livescan::quality {

struct FrequencyAnalysis {
    double score = 0;   // 0 to 1
    double period = 0;  // pixels between ridges, from the dominant frequency; 0 for a flat profile
};

// The dominant frequency is looked for among periods of 16 to about 5
// pixels (0.8 to 0.27 mm at 500 ppi), the spacing of ridges on fingers.
FrequencyAnalysis AnalyseFrequencies(const RidgeSamples& samples);

}  // namespace livescan::quality
