// The quality measure on images whose answer is known: no finger at all,
// synthetic ridges whose direction, spacing and minutiae are set, and the
// simulator's presses with each degradation against the ordinary press.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "livescan_image.h"
#include "quality/block_field.h"
#include "quality/cell_moments.h"
#include "quality/exact_math.h"
#include "quality/frequency_analysis.h"
#include "quality/minutiae.h"
#include "quality/quality_measure.h"
#include "quality/ridge_samples.h"
#include "sim/impression.h"
#include "sim/sim_random.h"
#include "sim/synthetic_finger.h"

namespace livescan::quality {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kPi = 3.14159265358979323846;

LSI_Quality Judge(const Bytes& pixels, int width, int height) {
    LSI_Quality q{};
    q.size = sizeof q;
    const LSI_Image image{const_cast<std::uint8_t*>(pixels.data()), width, height, 500};
    EXPECT_EQ(LSI_MeasureQuality(&image, &q, nullptr, 0), LSI_OK) << LSI_LastErrorDetail();
    return q;
}

// Ridges of period `period` whose normal lies at `angle`, with `singular`
// phase turns about (x0, y0): each turn adds one ridge there, a minutia.
Bytes Ridges(int w, int h, double period, double angle, int singular = 0, double x0 = 0, double y0 = 0) {
    Bytes image(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double phase = 2 * kPi * (x * std::cos(angle) + y * std::sin(angle)) / period;
            if (singular != 0) phase += singular * std::atan2(y - y0, x - x0);
            image[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(std::lround(140 + 90 * std::cos(phase)));
        }
    return image;
}

TEST(QualityMeasure, ImagesWithoutAFingerScoreNothingAndSaySo) {
    sim::Rng rng(11);
    struct Case {
        const char* what;
        int width, height;
        Bytes pixels;
    };
    std::vector<Case> cases;
    cases.push_back({"white", 256, 360, Bytes(256 * 360, 255)});
    cases.push_back({"black", 256, 360, Bytes(256 * 360, 0)});
    cases.push_back({"grey", 256, 360, Bytes(256 * 360, 128)});
    Bytes glass(256 * 360), noise(256 * 360), big(1024 * 1024);
    for (std::uint8_t& p : glass) p = static_cast<std::uint8_t>(238 + rng.Triangle() * 5);
    for (std::uint8_t& p : noise) p = static_cast<std::uint8_t>(rng.Next() >> 56);
    for (std::uint8_t& p : big) p = static_cast<std::uint8_t>(rng.Next() >> 56);
    cases.push_back({"bare glass", 256, 360, glass});
    cases.push_back({"noise", 256, 360, noise});
    cases.push_back({"noise, 1024 x 1024", 1024, 1024, big});
    cases.push_back({"white, the smallest size", 32, 32, Bytes(32 * 32, 255)});
    for (const Case& c : cases) {
        const LSI_Quality q = Judge(c.pixels, c.width, c.height);
        EXPECT_LE(q.score, 5) << c.what;
        EXPECT_EQ(q.flags, LSI_QUALITY_NO_FINGER) << c.what;
        EXPECT_GT(q.noFinger, 500) << c.what;
        EXPECT_EQ(q.minutiae, 0) << c.what;
    }
}

TEST(QualityMeasure, RidgesOfKnownDirectionAndSpacing) {
    for (double period : {7.0, 9.0, 12.0})
        for (double angle : {0.0, 0.6, kPi / 2, 2.4}) {
            const Bytes image = Ridges(128, 128, period, angle);
            const GreyImage grey{image.data(), 128, 128};
            const BlockField field = MeasureBlocks(grey, MeasureCells(grey));
            const BlockWindow& b = field.At(4, 4);
            EXPECT_GT(b.certainty, 0.9) << period << " " << angle;
            // The normal found is the ridges' normal, either way round.
            EXPECT_GT(std::abs(b.normalX * std::cos(angle) + b.normalY * std::sin(angle)), 0.99)
                << period << " " << angle;
            RidgeSamples samples;
            SampleAcrossRidges(grey, b, samples);
            const FrequencyAnalysis f = AnalyseFrequencies(samples);
            EXPECT_NEAR(f.period, period, 0.1 * period) << angle;
            EXPECT_GT(f.score, 0.5) << period << " " << angle;
        }
}

TEST(QualityMeasure, MinutiaeWhereTheRidgesSaySo) {
    // Plain ridges have none; a phase turn of one adds a ridge at one point,
    // where one ends or forks.
    const int w = 160, h = 160;
    for (int singular : {0, 1, -1}) {
        const Bytes image = Ridges(w, h, 9, 0.4, singular, 83, 77);
        const GreyImage grey{image.data(), w, h};
        const BlockField field = MeasureBlocks(grey, MeasureCells(grey));
        const std::vector<std::uint8_t> all(field.blocks.size(), 1);
        const MinutiaeFound found = FindMinutiae(grey, field, all, all, 9);
        ASSERT_EQ(found.kept.size(), static_cast<std::size_t>(singular != 0)) << singular;
        EXPECT_EQ(found.spurious, 0) << singular;
        if (singular != 0) {
            EXPECT_NEAR(found.kept[0].x, 83, 6);
            EXPECT_NEAR(found.kept[0].y, 77, 6);
        }
    }
}

TEST(QualityMeasure, ExactMathIsCloseToTheSystemsAndTheSameEverywhere) {
    for (double x : {-30.0, -5.5, -1.0, -1e-9, 0.0, 0.3, 0.34657359, 1.0, 7.25, 40.0})
        EXPECT_NEAR(ExactExp(x) / std::exp(x), 1.0, 1e-14) << x;
    for (double v : {0.0, 1.0, 2.0, 3.0, 7.0, 100.0, 92160.0, 1e9})
        EXPECT_NEAR(ExactLog1p(v), std::log1p(v), 1e-14 * std::max(1.0, std::log1p(v))) << v;
    EXPECT_EQ(ExactLog1p(0), 0.0);
    EXPECT_EQ(ExactExp(0), 1.0);
    EXPECT_EQ(Logistic(0), 0.5);
    // Bits that do not depend on the machine's own exp and log: these are
    // what every build computes.
    EXPECT_EQ(ExactExp(-2.5), 0.0820849986238988);
    EXPECT_EQ(ExactLog1p(41), 3.7376696182833684);
}

// The simulator's 256 x 360 image of a press with the given ranges.
Bytes Press(std::uint32_t seed, std::uint32_t impression, const sim::ImpressionRanges& r) {
    return sim::SynthesizeFinger(256, 360, 500, seed, impression, r);
}

TEST(QualityMeasure, EachDegradationLowersTheScoreAndRaisesItsFlag) {
    struct Axis {
        const char* name;
        int flag;
        void (*set)(sim::ImpressionRanges&);
    };
    const Axis axes[] = {
        {"dry", LSI_QUALITY_TOO_DRY, [](sim::ImpressionRanges& r) { r.moistureLow = r.moistureHigh = -2; }},
        {"wet", LSI_QUALITY_TOO_WET, [](sim::ImpressionRanges& r) { r.moistureLow = r.moistureHigh = 2; }},
        {"light", LSI_QUALITY_TOO_LIGHT, [](sim::ImpressionRanges& r) { r.pressureLow = r.pressureHigh = 0.3; }},
        {"moved", LSI_QUALITY_MOVED, [](sim::ImpressionRanges& r) { r.motionLow = r.motionHigh = 0.8; }},
        {"noisy", LSI_QUALITY_NO_FINGER, [](sim::ImpressionRanges& r) { r.noiseLow = r.noiseHigh = 80; }},
        {"off", LSI_QUALITY_TOO_SMALL, [](sim::ImpressionRanges& r) { r.shiftMm = 10; }},
    };
    for (std::uint32_t seed : {21u, 22u}) {
        const sim::ImpressionRanges ordinary;
        const LSI_Quality still = Judge(Press(seed, 3, ordinary), 256, 360);
        EXPECT_GE(still.score, 60) << "seed " << seed;
        EXPECT_EQ(still.flags, 0) << "seed " << seed;
        for (const Axis& a : axes) {
            sim::ImpressionRanges r;
            a.set(r);
            std::uint32_t impression = 3;
            if (a.flag == LSI_QUALITY_TOO_SMALL) {
                // The first press that lies more than 8 mm off centre one way.
                while (std::max(std::abs(sim::DrawImpression(seed, impression, r).shiftX),
                                std::abs(sim::DrawImpression(seed, impression, r).shiftY)) < 8)
                    ++impression;
            }
            const LSI_Quality q = Judge(Press(seed, impression, r), 256, 360);
            EXPECT_LT(q.score, still.score - 10) << a.name << ", seed " << seed;
            EXPECT_NE(q.flags & a.flag, 0) << a.name << ", seed " << seed << ": flags " << q.flags;
        }
    }
}

TEST(QualityMeasure, AnImageTakesAFewMilliseconds) {
    // The benchmark (bench/quality_bench.cpp) measures it; this only holds
    // a bound ten times the goal of 5 ms, far above any optimised build's
    // time. A sanitizer's or a debug build's time says nothing of it, nor
    // one under qemu-user's emulation (about 65 ms an image on a loaded
    // machine).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__) || \
    defined(LIVESCAN_TESTS_UNDER_EMULATOR)
    GTEST_SKIP() << "timed in optimised builds without sanitizers, on the processor itself, only";
#endif
    const Bytes image = Press(23, 2, {});
    Judge(image, 256, 360);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) Judge(image, 256, 360);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5 * 50);
}

}  // namespace
}  // namespace livescan::quality
