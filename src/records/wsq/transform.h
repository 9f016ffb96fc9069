// The WSQ filter bank: a 9-tap low-pass and 7-tap high-pass analysis pair,
// both symmetric, applied with whole-sample symmetric extension at both ends
// of every line, and the synthesis pair derived from them.
#pragma once

#include <vector>

#include "records/wsq/layout.h"

namespace livescan::records::wsq {

// Right halves of the analysis filters: [0] is the centre tap.
struct Filters {
    float low[5];   // 9 taps
    float high[4];  // 7 taps
};

// The coefficients the FBI's description fixes (and the encoder transmits).
const Filters& StandardFilters();

// Decomposes `image` (width x height floats, rows back to back) in place
// through the layout's 20 splits.
void Analyse(std::vector<float>& image, int width, const Layout& layout, const Filters& filters);

// Rebuilds the image in place from its subbands.
void Synthesise(std::vector<float>& image, int width, const Layout& layout, const Filters& filters);

}  // namespace livescan::records::wsq
