// The same score, flags, map and features on every build: native, both
// Windows widths, every instruction level and architecture. The measure is
// integer arithmetic, IEEE double arithmetic in a fixed order without fused
// operations, and functions of its own where a system's exp or log would
// differ; this holds it to the results of the native build, recorded here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "livescan_image.h"
#include "sim/synthetic_finger.h"

namespace {

std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

struct Expected {
    const char* what;
    std::uint32_t seed, impression;
    double moisture, motion, noise;
    std::uint64_t image;  // the simulator's image, so that a difference there is told apart
    int score, flags;
    std::uint64_t result;  // the record, the map and the features
};

const Expected kExpected[] = {
    {"ordinary", 31, 2, 0, 0, -1, 0xf9cfbdd9cd6faa3full, 82, 0, 0xe571a6a0dfe5bc62ull},
    {"dry", 32, 3, -1.8, 0, -1, 0x2242320c77b4a0ffull, 62, 4, 0x89e0f4c9ae6d1fabull},
    {"wet", 33, 4, 1.7, 0, -1, 0xd4ecbfe238b3e2bbull, 40, 8, 0x11792b178d797968ull},
    {"moved", 34, 5, 0, 0.4, -1, 0x6ced0ab85d30804eull, 35, 32, 0x6a203e233b5e0a04ull},
    {"noisy", 35, 6, 0, 0, 50, 0x8c557ef3f650e17dull, 80, 1, 0xc89a3d6af90c15cdull},
};

TEST(QualityStability, TheSameResultsOnEveryBuild) {
    for (const Expected& e : kExpected) {
        livescan::sim::ImpressionRanges r;
        if (e.moisture != 0) r.moistureLow = r.moistureHigh = e.moisture;
        if (e.motion != 0) r.motionLow = r.motionHigh = e.motion;
        if (e.noise >= 0) r.noiseLow = r.noiseHigh = e.noise;
        std::vector<unsigned char> pixels = livescan::sim::SynthesizeFinger(256, 360, 500, e.seed, e.impression, r);
        const std::uint64_t image = Fnv(kFnvStart, pixels.data(), pixels.size());
        const LSI_Image record{pixels.data(), 256, 360, 500};
        LSI_Quality q{};
        q.size = sizeof q;
        std::vector<int> features(static_cast<std::size_t>(LSI_QualityFeatureCount()));
        ASSERT_EQ(LSI_QualityFeatures(&record, &q, features.data(), static_cast<int>(features.size())),
                  LSI_QualityFeatureCount());
        std::vector<unsigned char> map(static_cast<std::size_t>(q.mapWidth) * q.mapHeight);
        ASSERT_EQ(LSI_MeasureQuality(&record, &q, map.data(), static_cast<int>(map.size())), LSI_OK);
        std::uint64_t result = Fnv(kFnvStart, &q, sizeof q);
        result = Fnv(result, map.data(), map.size());
        result = Fnv(result, features.data(), features.size() * sizeof(int));
        char line[200];
        std::snprintf(line, sizeof line, "{\"%s\", ..., 0x%016llxull, %d, %d, 0x%016llxull}", e.what,
                      static_cast<unsigned long long>(image), q.score, q.flags,
                      static_cast<unsigned long long>(result));
        if (image != e.image) {
            ADD_FAILURE() << e.what << ": the simulator's image differs on this build, not the measure: " << line;
            continue;
        }
        EXPECT_EQ(q.score, e.score) << line;
        EXPECT_EQ(q.flags, e.flags) << line;
        EXPECT_EQ(result, e.result) << line;
    }
}

}  // namespace
