// WSQ's scalar quantiser: per-subband bin widths Q and zero-bin widths Z
// from the subbands' variances and the bit rate asked for, and the mapping
// between coefficients and bin indices both ways.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "records/wsq/layout.h"

namespace livescan::records::wsq {

struct BinWidths {
    std::array<double, kSubbands> q{};  // 0: the subband is not coded
    std::array<double, kSubbands> z{};
};

// The variance of each coded subband of the decomposed image, over the
// central part the FBI's rule takes (all of a subband when the four coarsest
// are quiet, below a total of 20000).
std::array<double, kSubbands> SubbandVariances(const std::vector<float>& image, int width, const Layout& layout);

// Bin widths for `bitsPerPixel` by the FBI's allocation: relative widths
// from each variance and subband weight, a common factor chosen for the rate
// over the subbands still given a positive share of it, Z = 1.2 Q.
BinWidths AllocateBins(const std::array<double, kSubbands>& variances, double bitsPerPixel);

// The bin index of each coefficient of the coded subbands (Q > 0), subband
// by subband, rows top first; magnitudes capped at 65535.
void Quantise(const std::vector<float>& image, int width, const Layout& layout, const BinWidths& bins,
              std::vector<std::int32_t>& indices);

// The number of indices the coded subbands hold.
std::size_t CodedCount(const Layout& layout, const BinWidths& bins, int fromSubband, int toSubband);

// Coefficients back from the indices (every other coefficient 0), with the
// bin centre `centre` (0.44 in the FBI's tables).
void Dequantise(const std::vector<std::int32_t>& indices, const Layout& layout, const BinWidths& bins, double centre,
                int width, std::vector<float>& image);

}  // namespace livescan::records::wsq
