// The brightness/contrast curve and the raw-data tone map.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "image/tone_curve.h"

namespace livescan {
namespace {

struct Entry {
    int index;
    int value;
};

struct CurveCase {
    int brightness;
    int contrast;
    std::vector<Entry> entries;
};

TEST(ToneCurveTest, ListedCurves) {
    const std::vector<CurveCase> cases = {
        // The neutral slope is just below 1: the upper half drops by one.
        {128, 128, {{0, 0}, {1, 1}, {127, 127}, {128, 128}, {129, 128}, {200, 199}, {255, 254}}},
        {0, 128, {{0, 0}, {128, 0}, {255, 0}}},
        {255, 128, {{0, 254}, {1, 255}, {128, 255}, {255, 255}}},
        {128, 0, {{0, 125}, {13, 125}, {14, 126}, {128, 128}, {243, 130}, {255, 130}}},
        {128,
         255,
         {{0, 0}, {125, 0}, {126, 42}, {127, 85}, {128, 128}, {129, 170}, {130, 213}, {131, 255}, {255, 255}}},
        {200, 100, {{0, 160}, {1, 160}, {2, 161}, {100, 231}, {200, 255}}},
        {100, 200, {{0, 0}, {150, 83}, {156, 100}, {157, 102}, {200, 219}}},
    };
    for (const CurveCase& c : cases) {
        std::uint8_t curve[256];
        BuildToneCurve(c.brightness, c.contrast, curve);
        for (const Entry& e : c.entries) {
            EXPECT_EQ(curve[e.index], e.value)
                << "brightness " << c.brightness << " contrast " << c.contrast << " entry " << e.index;
        }
    }
}

TEST(ToneCurveTest, WholeRangesOfTheExtremeCurves) {
    std::uint8_t curve[256];
    BuildToneCurve(128, 128, curve);
    for (int i = 0; i <= 128; ++i) EXPECT_EQ(curve[i], i) << i;
    for (int i = 129; i <= 255; ++i) EXPECT_EQ(curve[i], i - 1) << i;

    BuildToneCurve(0, 128, curve);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(curve[i], 0) << i;

    BuildToneCurve(128, 0, curve);
    for (int i = 0; i <= 13; ++i) EXPECT_EQ(curve[i], 125) << i;
    for (int i = 1; i < 256; ++i) EXPECT_GE(curve[i], curve[i - 1]) << i;
}

// Both Windows builds and the native build must hand out the same curves:
// the value below was computed by the native build and the Windows test
// runs must reproduce it. FNV-1a over the 256 entries of every curve,
// brightness in the outer loop, contrast in the inner.
TEST(ToneCurveTest, EverySettingGivesTheSameCurvesOnEveryBuild) {
    std::uint32_t hash = 2166136261u;
    std::uint8_t curve[256];
    for (int brightness = 0; brightness < 256; ++brightness) {
        for (int contrast = 0; contrast < 256; ++contrast) {
            BuildToneCurve(brightness, contrast, curve);
            for (std::uint8_t v : curve) hash = (hash ^ v) * 16777619u;
        }
    }
    EXPECT_EQ(hash, 0x935355B4u);
}

TEST(ToneCurveTest, SettingsOutsideTheRangeStillGiveAClampedCurve) {
    // The setters clamp; the builder must not misbehave on what they never pass.
    std::uint8_t curve[256];
    BuildToneCurve(INT32_MIN, 128, curve);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(curve[i], 0) << i;
    BuildToneCurve(INT32_MAX, 128, curve);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(curve[i], 255) << i;
}

TEST(RawToneMapTest, DropsTheLowerHalfAndStretchesTheUpper) {
    struct Case {
        int in;
        int out;
    };
    const std::vector<Case> cases = {{0, 0}, {1, 0}, {130, 0}, {131, 7}, {132, 9}, {200, 145}, {254, 253}, {255, 255}};
    std::vector<std::uint8_t> image;
    for (const Case& c : cases) image.push_back(static_cast<std::uint8_t>(c.in));
    ASSERT_TRUE(RawToneMap(image.data(), static_cast<int>(image.size()), 1));
    for (std::size_t n = 0; n < cases.size(); ++n) EXPECT_EQ(image[n], cases[n].out) << "input " << cases[n].in;
}

TEST(RawToneMapTest, MapsWidthTimesHeightBytesAndRefusesNull) {
    std::vector<std::uint8_t> image(4 * 3 + 1, 200);
    EXPECT_TRUE(RawToneMap(image.data(), 4, 3));
    for (int n = 0; n < 12; ++n) EXPECT_EQ(image[n], 145) << n;
    EXPECT_EQ(image[12], 200);
    EXPECT_FALSE(RawToneMap(nullptr, 256, 360));
}

}  // namespace
}  // namespace livescan
