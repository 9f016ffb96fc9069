// The quality measure's time per image (LSI_MeasureQuality with its map),
// single thread, on the cases of quality_cases.h; the score and flags of
// each are reported beside it, the same on every build.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "livescan_image.h"
#include "quality_cases.h"

int main(int argc, char** argv) {
    static const std::vector<livescan::bench::QualityCase> cases = livescan::bench::QualityCases();
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark(("quality/256x360/" + c.name).c_str(), [&c](benchmark::State& state) {
            LSI_Image image{const_cast<unsigned char*>(c.pixels.data()), 256, 360, 500};
            std::vector<unsigned char> map(16 * 23);
            LSI_Quality q{};
            q.size = sizeof q;
            for (auto _ : state) {
                if (LSI_MeasureQuality(&image, &q, map.data(), static_cast<int>(map.size())) != LSI_OK)
                    state.SkipWithError("LSI_MeasureQuality failed");
                benchmark::DoNotOptimize(q.score);
            }
            state.counters["score"] = q.score;
            state.counters["flags"] = q.flags;
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
