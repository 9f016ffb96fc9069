// The quality measure's time per image (LSI_MeasureQuality with its map),
// single thread, on the simulator's 256 x 360 impressions: an ordinary
// press and the strongest of each degradation the fitting tool uses, an
// image without a finger and one of noise.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "livescan_image.h"
#include "sim/sim_random.h"
#include "sim/synthetic_finger.h"

namespace {

using livescan::sim::ImpressionRanges;

struct Case {
    const char* name;
    std::vector<std::uint8_t> pixels;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto finger = [&](const char* name, ImpressionRanges r) {
        cases.push_back({name, livescan::sim::SynthesizeFinger(256, 360, 500, 7, 3, r)});
    };
    finger("ordinary", {});
    ImpressionRanges r;
    r.moistureLow = r.moistureHigh = -2;
    finger("dry", r);
    r = {};
    r.moistureLow = r.moistureHigh = 2;
    finger("wet", r);
    r = {};
    r.pressureLow = r.pressureHigh = 0.3;
    finger("light", r);
    r = {};
    r.motionLow = r.motionHigh = 0.8;
    finger("moved", r);
    r = {};
    r.noiseLow = r.noiseHigh = 80;
    finger("noisy", r);
    cases.push_back({"blank", std::vector<std::uint8_t>(256 * 360, 238)});
    livescan::sim::Rng rng(5);
    std::vector<std::uint8_t> noise(256 * 360);
    for (std::uint8_t& p : noise) p = static_cast<std::uint8_t>(rng.Next() >> 56);
    cases.push_back({"noise", noise});
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Case> cases = Cases();
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string("quality/256x360/") + c.name).c_str(), [&c](benchmark::State& state) {
            LSI_Image image{const_cast<std::uint8_t*>(c.pixels.data()), 256, 360, 500};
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
