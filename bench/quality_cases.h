// The images the quality measure's timers judge: the simulator's 256 x 360
// impressions, an ordinary press and the strongest of each degradation the
// fitting tool uses, an image without a finger and one of noise. Shared by
// the Google Benchmark program and the plain timer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace livescan::bench {

struct QualityCase {
    std::string name;
    std::vector<std::uint8_t> pixels;  // 256 x 360 at 500 ppi
};

std::vector<QualityCase> QualityCases();

}  // namespace livescan::bench
