#include "quality_cases.h"

#include "sim/sim_random.h"
#include "sim/synthetic_finger.h"

namespace livescan::bench {

std::vector<QualityCase> QualityCases() {
    using sim::ImpressionRanges;
    std::vector<QualityCase> cases;
    auto finger = [&](const char* name, void (*set)(ImpressionRanges&)) {
        ImpressionRanges r;
        set(r);
        cases.push_back({name, sim::SynthesizeFinger(256, 360, 500, 7, 3, r)});
    };
    finger("ordinary", [](ImpressionRanges&) {});
    finger("dry", [](ImpressionRanges& r) { r.moistureLow = r.moistureHigh = -2; });
    finger("wet", [](ImpressionRanges& r) { r.moistureLow = r.moistureHigh = 2; });
    finger("light", [](ImpressionRanges& r) { r.pressureLow = r.pressureHigh = 0.3; });
    finger("moved", [](ImpressionRanges& r) { r.motionLow = r.motionHigh = 0.8; });
    finger("noisy", [](ImpressionRanges& r) { r.noiseLow = r.noiseHigh = 80; });
    cases.push_back({"blank", std::vector<std::uint8_t>(256 * 360, 238)});
    sim::Rng rng(5);
    std::vector<std::uint8_t> noise(256 * 360);
    for (std::uint8_t& p : noise) p = static_cast<std::uint8_t>(rng.Next() >> 56);
    cases.push_back({"noise", noise});
    return cases;
}

}  // namespace livescan::bench
