// The fused per-frame paths and their vector kernels, for every kernel set
// the processor runs, against the plain definitions of the stages run one
// after the other: every path, both row orders, without a curve, with a
// curve the kernels evaluate as a line, and with one they must look up;
// each with and without the raw-data tone map.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/frame_buffers.h"
#include "capture/process_session.h"
#include "image/bmp.h"
#include "image/frame_kernels.h"
#include "image/frame_ops.h"
#include "image/frame_pipeline.h"
#include "image/reference_stages.h"
#include "image/tone_curve.h"
#include "platform/sim/sim_platform.h"

namespace livescan {
namespace {

using reference::Image;
using reference::RandomImage;

std::vector<KernelLevel> Levels() {
    std::vector<KernelLevel> levels;
    for (KernelLevel level : kKernelLevels) {
        if (KernelsAt(level) != nullptr) levels.push_back(level);
    }
    return levels;
}

// The raw form's last stage.
Image RawMapped(Image image) {
    for (auto& p : image) p = reference::RawTone(p);
    return image;
}

const char* NameOf(KernelLevel level) {
    return KernelsAt(level)->name;
}

// Random pixels with a good share at and around the smoothing threshold.
Image FrameOf(int width, int height, std::uint32_t seed) {
    Image image = RandomImage(width, height, seed);
    std::mt19937 random(seed + 7);
    for (auto& p : image) {
        if (random() % 3 == 0) p = static_cast<std::uint8_t>(230 + random() % 26);
    }
    return image;
}

// --- the tone kernel ---

TEST(ToneKernelTest, EveryBuiltCurveIsALineThatGivesItsTableExactly) {
    std::vector<std::pair<int, int>> settings;
    for (int v = 0; v < 256; ++v) {
        for (int other : {0, 1, 64, 127, 128, 129, 200, 255}) {
            settings.push_back({v, other});
            settings.push_back({other, v});
        }
    }
    std::mt19937 random(11);
    for (int n = 0; n < 1500; ++n)
        settings.push_back({static_cast<int>(random() % 256), static_cast<int>(random() % 256)});
    for (const auto& s : settings) {
        std::uint8_t curve[256];
        BuildToneCurve(s.first, s.second, curve);
        ToneKernel kernel;
        PrepareToneKernel(curve, &kernel);
        ASSERT_TRUE(kernel.linear) << "brightness " << s.first << " contrast " << s.second;
        for (int p = 0; p < 256; ++p) {
            ASSERT_EQ(LinearToneValue(kernel, p), curve[p]) << s.first << "/" << s.second << " at " << p;
        }
    }
}

TEST(ToneKernelTest, ACurveNoLineReproducesIsLookedUp) {
    std::uint8_t curve[256];
    for (int p = 0; p < 256; ++p) curve[p] = static_cast<std::uint8_t>((p * 37 + 11) & 255);
    ToneKernel kernel;
    PrepareToneKernel(curve, &kernel);
    EXPECT_FALSE(kernel.linear);
    EXPECT_EQ(0, std::memcmp(kernel.table, curve, 256));
}

class KernelTest : public ::testing::TestWithParam<KernelLevel> {
protected:
    void SetUp() override { CapKernelLevel(GetParam()); }
    void TearDown() override { UncapKernelLevel(); }
};

TEST_P(KernelTest, MapBytesFlipAndRawToneMapAgreeWithTheirDefinitions) {
    std::uint8_t curve[256];
    BuildToneCurve(150, 170, curve);
    ToneKernel kernel;
    PrepareToneKernel(curve, &kernel);
    ASSERT_TRUE(kernel.linear);
    // Every value, at every position of a vector and in the scalar ends.
    Image values(256 * 3 + 5);
    for (std::size_t n = 0; n < values.size(); ++n) values[n] = static_cast<std::uint8_t>(n * 7 + n / 256);
    for (std::size_t count : {std::size_t{1}, std::size_t{31}, std::size_t{33}, values.size()}) {
        const ToneKernel* const kernels[] = {nullptr, &kernel};
        for (const ToneKernel* tone : kernels) {
            for (bool raw : {false, true}) {
                auto expected = [&](std::uint8_t v) {
                    const std::uint8_t toned = tone != nullptr ? curve[v] : v;
                    return raw ? reference::RawTone(toned) : toned;
                };
                const std::string what =
                    std::to_string(count) + (tone != nullptr ? " curve" : "") + (raw ? " raw" : "");
                Image apart(values.size(), 0x5A);
                ActiveKernels().mapBytes(values.data(), apart.data(), count, OutputMap{tone, raw});
                Image inPlace = values;
                ActiveKernels().mapBytes(inPlace.data(), inPlace.data(), count, OutputMap{tone, raw});
                for (std::size_t n = 0; n < values.size(); ++n) {
                    ASSERT_EQ(apart[n], n < count ? expected(values[n]) : 0x5A) << what << " at " << n;
                    ASSERT_EQ(inPlace[n], n < count ? expected(values[n]) : values[n]) << what << " in place at " << n;
                }
            }
        }
        Image mapped = values;
        ASSERT_TRUE(RawToneMap(mapped.data(), static_cast<int>(count), 1));
        for (std::size_t n = 0; n < values.size(); ++n) {
            ASSERT_EQ(mapped[n], n < count ? reference::RawTone(values[n]) : values[n]) << count << " at " << n;
        }
    }
    for (int width : {1, 15, 16, 32, 33, 152, 256, 400}) {
        for (int height : {1, 2, 7, 200}) {
            const Image image = RandomImage(width, height, width * 100 + height);
            Image flipped = image;
            ASSERT_TRUE(FlipVertical(flipped.data(), width, height));
            ASSERT_EQ(flipped, reference::Flip(image, width, height)) << width << "x" << height;
        }
    }
}

// --- the paths ---

enum class Tone { None, Line, Table };

struct PathCheck {
    std::uint8_t lineCurve[256];
    std::uint8_t tableCurve[256];
    ToneKernel line, table;
    PathCheck() {
        BuildToneCurve(90, 200, lineCurve);
        PrepareToneKernel(lineCurve, &line);
        for (int p = 0; p < 256; ++p) tableCurve[p] = static_cast<std::uint8_t>(255 - ((p * 5) & 255));
        PrepareToneKernel(tableCurve, &table);
    }
    const ToneKernel* KernelOf(Tone t) const { return t == Tone::None ? nullptr : t == Tone::Line ? &line : &table; }

    // The output of `make` (given an OutputRows, a curve and the raw map's
    // choice) against the reference image with the row order, the curve and
    // the raw map applied as the plain stages do.
    template <class Make>
    void Expect(const Image& plain, Make make, const std::string& what) const {
        for (bool bottomFirst : {false, true}) {
            for (Tone t : {Tone::None, Tone::Line, Tone::Table}) {
                for (bool raw : {false, true}) {
                    Image expected = bottomFirst ? reference::Flip(plain, 256, 360) : plain;
                    if (t == Tone::Line) expected = reference::Map(expected, lineCurve);
                    if (t == Tone::Table) expected = reference::Map(expected, tableCurve);
                    if (raw) expected = RawMapped(expected);
                    Image out(256 * 360, 0xA5);
                    make(OutputRows{out.data(), bottomFirst}, KernelOf(t), raw);
                    ASSERT_EQ(out, expected) << what << (bottomFirst ? " bottom first" : " top first") << " tone "
                                             << static_cast<int>(t) << (raw ? " raw map" : "");
                }
            }
        }
    }
};

class PathTest : public KernelTest {
protected:
    sim::SimPlatform& sim = sim::SimPlatform::Instance();
    PathCheck check;
    void SetUp() override {
        KernelTest::SetUp();
        sim.Reset();
    }
    void TearDown() override {
        sim.Reset();
        KernelTest::TearDown();
    }
};

TEST_P(PathTest, FittingCentresAndCrops) {
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{256, 360}, Size{212, 276}, Size{400, 302}, Size{255, 361}, Size{257, 359}, Size{3, 2},
                         Size{600, 500}, Size{31, 33}}) {
        const Image source = RandomImage(s.w, s.h, s.w * 7 + s.h);
        check.Expect(
            reference::CentreCrop(source, s.w, s.h),
            [&](const OutputRows& rows, const ToneKernel* tone, bool raw) {
                FitToOutput(source.data(), s.w, s.h, rows, tone, raw);
            },
            std::to_string(s.w) + "x" + std::to_string(s.h));
    }
}

TEST_P(PathTest, SmoothingOfTheNativeFrame) {
    for (std::uint32_t seed : {1u, 2u}) {
        const Image frame = FrameOf(256, 360, seed);
        check.Expect(
            reference::Smooth(frame, 256, 360),
            [&](const OutputRows& rows, const ToneKernel* tone, bool raw) {
                SmoothToOutput(frame.data(), rows, tone, raw);
            },
            "smoothing seed " + std::to_string(seed));
    }
    // Bright and dark extremes: every neighbour replaced, or none.
    for (int grey : {0, 235, 236, 255}) {
        const Image frame(256 * 360, static_cast<std::uint8_t>(grey));
        check.Expect(
            reference::Smooth(frame, 256, 360),
            [&](const OutputRows& rows, const ToneKernel* tone, bool raw) {
                SmoothToOutput(frame.data(), rows, tone, raw);
            },
            "uniform " + std::to_string(grey));
    }
}

TEST_P(PathTest, SmoothingWithoutMemoryForItsAreaOnlyFits) {
    const Image frame = FrameOf(256, 360, 3);
    Image out(256 * 360);
    sim.FailAllocation(1);
    SmoothToOutput(frame.data(), OutputRows{out.data(), false}, nullptr, false);
    EXPECT_EQ(out, frame);
    EXPECT_EQ(sim.LiveAllocations(), 0);
}

TEST_P(PathTest, ResamplingIntoTheWindowAndTheWorkBuffer) {
    struct Size {
        int sw, sh, dw, dh;
    };
    const Size sizes[] = {
        {152, 200, 212, 276},  // FPC1011C at 363 dpi
        {300, 400, 336, 444},  // 450 dpi: cropped both ways
        {100, 80, 200, 160},   // 250 dpi
        {256, 360, 268, 376},  // 479 dpi
        {12, 6, 16, 8},        // narrower than a 16-byte window
        {200, 300, 200, 313},  // equal widths: columns copied (weight 128)
        {300, 300, 300, 313},  // the same, a window of whole 32-column groups
        {4, 2073, 16, 8098},   // taller than any window, lowest resolution
        {400, 100, 520, 130},  // a window that starts inside the target
        {180, 240, 250, 333},  // whole 32-column groups would pass the end of the output row
    };
    for (const Size& s : sizes) {
        const Image frame = RandomImage(s.sw, s.sh, s.sw * 13 + s.dh);
        const Image resampled = reference::Resample(frame, s.sw, s.sh, s.dw, s.dh);
        ResampleTables tables;
        PrepareResampleTables(&tables, s.sw, s.sh, s.dw, s.dh);
        ASSERT_TRUE(tables.ready);
        Image work(static_cast<std::size_t>(s.dw) * s.dh, 0x3C);
        const std::string what = std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " + std::to_string(s.dw) +
                                 "x" + std::to_string(s.dh) + (tables.gather ? " gathered" : " plain");
        check.Expect(
            reference::CentreCrop(resampled, s.dw, s.dh),
            [&](const OutputRows& rows, const ToneKernel* tone, bool raw) {
                ResampleToOutput(frame.data(), tables, work.data(), rows, tone, raw);
            },
            what);
        // The work buffer holds the resampled frame wherever the fitting
        // takes from it, untouched elsewhere.
        for (int y = 0; y < s.dh; ++y) {
            for (int x = 0; x < s.dw; ++x) {
                const bool kept = x >= tables.firstColumn && x < tables.firstColumn + tables.columns &&
                                  y >= tables.firstRow && y < tables.firstRow + tables.rows;
                const std::size_t n = static_cast<std::size_t>(y) * s.dw + x;
                ASSERT_EQ(work[n], kept ? resampled[n] : 0x3C) << what << " work (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_P(PathTest, KeystoneCorrection) {
    for (std::uint32_t seed : {4u, 5u}) {
        const Image frame = RandomImage(400, 302, seed);
        check.Expect(
            reference::Keystone(frame),
            [&](const OutputRows& rows, const ToneKernel* tone, bool raw) {
                KeystoneToOutput(frame.data(), rows, tone, raw);
            },
            "keystone seed " + std::to_string(seed));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, KernelTest, ::testing::ValuesIn(Levels()),
                         [](const auto& test) { return std::string(NameOf(test.param)); });
INSTANTIATE_TEST_SUITE_P(Levels, PathTest, ::testing::ValuesIn(Levels()),
                         [](const auto& test) { return std::string(NameOf(test.param)); });

// --- a whole attempt's image, after a good read and after a failed one ---

class NormaliseFrameTest : public ::testing::Test {
protected:
    sim::SimPlatform& sim = sim::SimPlatform::Instance();
    void SetUp() override {
        ResetProcessState();
        sim.Reset();
    }
    void TearDown() override {
        ResetProcessState();
        sim.Reset();
    }
    CaptureContext& Device(std::uint16_t kind, std::uint16_t width, std::uint16_t height, std::uint16_t dpi,
                           bool flip) {
        CaptureContext& context = TheContext();
        DeviceParams& p = context.deviceParams;
        p = DeviceParams{};
        std::memcpy(p.magic, "RZQM", 4);
        p.sensorKind = kind;
        p.width = width;
        p.height = height;
        p.xResolution = p.yResolution = dpi;
        p.bitsPerPixel = 8;
        p.flipRows = flip ? 1 : 0;
        p.imageSize = static_cast<std::uint32_t>(width) * height;
        EXPECT_TRUE(SizeFrameBuffers(context, p));
        return context;
    }
    // The image of the frame in rawFrame, as a capture attempt makes it.
    static void Normalise(CaptureContext& context, bool fresh, std::uint8_t* out, bool asBmp,
                          const std::uint8_t* curve) {
        ToneKernel kernel;
        if (curve != nullptr) PrepareToneKernel(curve, &kernel);
        NormaliseFrame(FrameInputOf(context, fresh), out, asBmp, curve != nullptr ? &kernel : nullptr);
    }
};

TEST_F(NormaliseFrameTest, AFreshFrameIsReversedAndResampledAndAFailedReadUsesTheBuffersAsTheyStand) {
    CaptureContext& context = Device(kSensorFpc1011c, 152, 200, 363, true);
    const Image first = RandomImage(152, 200, 21);
    std::memcpy(context.rawFrame, first.data(), first.size());
    std::uint8_t curve[256];
    BuildToneCurve(170, 90, curve);

    Image bmp(93238);
    Normalise(context, true, bmp.data(), true, curve);
    const Image upright = reference::Flip(first, 152, 200);
    const Image image =
        reference::Map(reference::CentreCrop(reference::Resample(upright, 152, 200, 212, 276), 212, 276), curve);
    Image expected(93238);
    WriteFixedBmpHeader(expected.data());
    const Image rows = reference::Flip(image, 256, 360);
    std::memcpy(expected.data() + 1078, rows.data(), rows.size());
    EXPECT_EQ(bmp, expected);
    EXPECT_EQ(0, std::memcmp(context.rawFrame, upright.data(), upright.size())) << "rawFrame holds the reversed frame";

    // A read that fails part way: the frame is neither reversed nor
    // resampled, and the image is the last resampled one.
    const Image partial = RandomImage(152, 200, 22);
    std::memcpy(context.rawFrame, partial.data(), 1000);
    Image raw(92160);
    Normalise(context, false, raw.data(), false, nullptr);
    EXPECT_EQ(raw, RawMapped(reference::CentreCrop(reference::Resample(upright, 152, 200, 212, 276), 212, 276)));
    EXPECT_EQ(0, std::memcmp(context.rawFrame, partial.data(), 1000));
    EXPECT_EQ(0, std::memcmp(context.rawFrame + 1000, upright.data() + 1000, upright.size() - 1000));
}

// The smoothing's area is taken with the buffers, not for every frame: with
// it held, a frame takes no memory (an allocation would fail here and leave
// the image unsmoothed); it goes with a record of another path and at
// release; a sizing without memory for it still serves, each frame then
// taking its own.
TEST_F(NormaliseFrameTest, TheNativeSensorsSmoothingAreaIsHeldWithTheBuffers) {
    CaptureContext& context = Device(kSensor256x360, 256, 360, 500, false);
    ASSERT_NE(context.smoothingArea, nullptr);
    const Image frame = FrameOf(256, 360, 41);
    const Image smoothed = RawMapped(reference::Smooth(frame, 256, 360));
    std::memcpy(context.rawFrame, frame.data(), frame.size());
    Image out(92160);
    const std::int64_t live = sim.LiveAllocations();
    sim.FailAllocation(1);
    Normalise(context, true, out.data(), false, nullptr);
    EXPECT_EQ(out, smoothed);
    EXPECT_EQ(sim.LiveAllocations(), live);
    sim.FailAllocation(0);

    Device(kSensorFpc1011c, 152, 200, 363, false);
    EXPECT_EQ(context.smoothingArea, nullptr) << "another path gives it back";
    ReleaseFrameBuffers(context);
    sim.FailAllocation(2);  // the raw frame is the first allocation, the area the second
    Device(kSensor256x360, 256, 360, 500, false);
    EXPECT_EQ(context.smoothingArea, nullptr);
    std::memcpy(context.rawFrame, frame.data(), frame.size());
    Normalise(context, true, out.data(), false, nullptr);
    EXPECT_EQ(out, smoothed) << "the frame takes an area of its own";
    ReleaseFrameBuffers(context);
    EXPECT_EQ(sim.LiveAllocations(), 0);
}

TEST_F(NormaliseFrameTest, EveryPathAgainstTheStagesOneAfterTheOther) {
    struct Case {
        std::uint16_t kind, width, height, dpi;
        bool flip;
    };
    const Case cases[] = {
        {kSensor256x360, 256, 360, 500, true},
        {kSensorKeystone, 400, 302, 500, true},
        {kSensor256x360, 400, 302, 500, false},  // not the keystone sensor: cropped
        {7, 300, 400, 450, false},
        {7, 100, 80, 250, true},
    };
    std::uint8_t curve[256];
    BuildToneCurve(140, 60, curve);
    for (const Case& c : cases) {
        CaptureContext& context = Device(c.kind, c.width, c.height, c.dpi, c.flip);
        const Image frame = FrameOf(c.width, c.height, c.width + c.dpi);
        const Image upright = c.flip ? reference::Flip(frame, c.width, c.height) : frame;
        Image image;
        if (Is400x302Sensor(context.deviceParams)) {
            image = reference::Keystone(upright);
        } else if (c.dpi < 480) {
            image = reference::CentreCrop(
                reference::Resample(upright, c.width, c.height, context.workWidth, context.workHeight),
                context.workWidth, context.workHeight);
        } else {
            image = reference::CentreCrop(upright, c.width, c.height);
            if (Is256x360Sensor(context.deviceParams)) image = reference::Smooth(image, 256, 360);
        }
        for (bool withCurve : {false, true}) {
            std::memcpy(context.rawFrame, frame.data(), frame.size());
            Image out(92160);
            Normalise(context, true, out.data(), false, withCurve ? curve : nullptr);
            EXPECT_EQ(out, RawMapped(withCurve ? reference::Map(image, curve) : image))
                << c.width << "x" << c.height << "@" << c.dpi << " curve " << withCurve;
        }
    }
}

}  // namespace
}  // namespace livescan
