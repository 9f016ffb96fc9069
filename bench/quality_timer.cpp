// A plain timer for the quality measure, for builds without Google
// Benchmark (the Windows builds, run under Wine): each case of
// quality_cases.h is judged 31 times after 5 unmeasured runs, and the
// median time per image is printed with its score and flags.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "livescan_image.h"
#include "quality_cases.h"

int main() {
    using Clock = std::chrono::steady_clock;
    for (const auto& c : livescan::bench::QualityCases()) {
        LSI_Image image{const_cast<unsigned char*>(c.pixels.data()), 256, 360, 500};
        std::vector<unsigned char> map(16 * 23);
        LSI_Quality q{};
        q.size = sizeof q;
        std::vector<double> ms;
        for (int run = 0; run < 36; ++run) {
            const auto start = Clock::now();
            if (LSI_MeasureQuality(&image, &q, map.data(), static_cast<int>(map.size())) != LSI_OK) return 1;
            if (run >= 5) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("quality/256x360/%-10s %7.3f ms (%.3f to %.3f)  score %3d  flags %2d\n", c.name.c_str(),
                    ms[ms.size() / 2], ms.front(), ms.back(), q.score, q.flags);
    }
    return 0;
}
