// The same bytes in every build (native x86-64, both DLL builds, 64-bit
// ARM) and at every kernel level: checksums of whole outputs, computed once
// and held in every build. A difference in double arithmetic, in the
// mathematical library or in the position tables shows here even where the
// same build's reference would agree with itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/frame_buffers.h"
#include "image/frame_kernels.h"
#include "image/frame_ops.h"
#include "image/frame_pipeline.h"
#include "image/keystone.h"
#include "image/tone_curve.h"
#include "sim/sim_storage_device.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

std::uint32_t Fnv1a(const std::uint8_t* bytes, std::size_t count, std::uint32_t hash = 2166136261u) {
    for (std::size_t n = 0; n < count; ++n) hash = (hash ^ bytes[n]) * 16777619u;
    return hash;
}

std::uint32_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
    return Fnv1a(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> Pattern(std::size_t bytes) {
    std::vector<std::uint8_t> frame(bytes);
    std::uint32_t x = 12345;
    for (std::uint8_t& b : frame) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 23);
    }
    return frame;
}

TEST(CrossBuildTest, KeystoneWholeFrame) {
    const std::vector<std::uint8_t> frame = Pattern(400 * 302);
    std::vector<std::uint8_t> out(kOutputBytes);
    KeystoneToOutput(frame.data(), OutputRows{out.data(), false}, nullptr, false);
    EXPECT_EQ(Fnv1a(out), 1130750654u);
}

TEST(CrossBuildTest, ResampledAndCurvedFrame) {
    const std::vector<std::uint8_t> frame = Pattern(152 * 200);
    std::vector<std::uint8_t> scaled(212 * 276), out(kOutputBytes);
    ResampleFrame(frame.data(), 152, 200, scaled.data(), 212, 276);
    std::uint8_t curve[256];
    BuildToneCurve(77, 201, curve);
    ToneKernel tone;
    PrepareToneKernel(curve, &tone);
    FitToOutput(scaled.data(), 212, 276, OutputRows{out.data(), false}, &tone, false);
    EXPECT_EQ(Fnv1a(out), 1130480559u);
}

// Every brightness and contrast: the curves come from std::tan, whose last
// bit differs between mathematical libraries, and a curve truncates.
TEST(CrossBuildTest, EveryToneCurve) {
    std::uint32_t hash = 2166136261u;
    for (int brightness = 0; brightness < 256; ++brightness) {
        for (int contrast = 0; contrast < 256; ++contrast) {
            std::uint8_t curve[256];
            BuildToneCurve(brightness, contrast, curve);
            hash = Fnv1a(curve, sizeof curve, hash);
        }
    }
    EXPECT_EQ(hash, 2471712180u);
}

// A whole attempt's image on every path, at every kernel level the build
// and the processor have: both forms, without a curve, with a curve the
// kernels evaluate as a line and with one they look up.
class CrossBuildPathTest : public SimTest {
protected:
    void TearDown() override {
        UncapKernelLevel();
        SimTest::TearDown();
    }
};

TEST_F(CrossBuildPathTest, EveryPathFormAndCurve) {
    struct Case {
        const char* name;
        std::uint16_t kind, width, height, dpi;
        bool flip;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {"fpc1011c", kSensorFpc1011c, 152, 200, 363, false, 3536039845u},
        {"fpc1011c flipped", kSensorFpc1011c, 152, 200, 363, true, 4007499281u},
        {"256x360", kSensor256x360, 256, 360, 500, false, 382738790u},
        {"256x360 flipped", kSensor256x360, 256, 360, 500, true, 1787796878u},
        {"400x302", kSensorKeystone, 400, 302, 500, false, 301778913u},
        {"400x302 flipped", kSensorKeystone, 400, 302, 500, true, 4051164625u},
        {"300x400 at 450 dpi", 7, 300, 400, 450, false, 2704112160u},
        {"100x80 at 250 dpi flipped", 7, 100, 80, 250, true, 2743710449u},
        {"400x302 fitted", kSensor256x360, 400, 302, 500, false, 3754048132u},
    };
    std::uint8_t lineCurve[256], tableCurve[256];
    BuildToneCurve(77, 201, lineCurve);
    for (int p = 0; p < 256; ++p) tableCurve[p] = static_cast<std::uint8_t>((p * 37 + 11) & 255);
    ToneKernel line, table;
    PrepareToneKernel(lineCurve, &line);
    PrepareToneKernel(tableCurve, &table);
    ASSERT_TRUE(line.linear);
    ASSERT_FALSE(table.linear);
    const ToneKernel* const tones[] = {nullptr, &line, &table};
    for (KernelLevel level : kKernelLevels) {
        const FrameKernels* kernels = KernelsAt(level);
        if (kernels == nullptr) continue;
        CapKernelLevel(level);
        for (const Case& c : cases) {
            CaptureContext& context = TheContext();
            const DeviceParams& p = context.deviceParams =
                sim::MakeParams(c.kind, c.width, c.height, c.dpi, c.dpi, c.flip);
            ASSERT_TRUE(SizeFrameBuffers(context, p)) << c.name;
            const std::vector<std::uint8_t> frame = Pattern(p.imageSize);
            std::uint32_t hash = 2166136261u;
            for (bool asBmp : {false, true}) {
                for (const ToneKernel* tone : tones) {
                    std::memcpy(context.rawFrame, frame.data(), frame.size());
                    std::vector<std::uint8_t> out(93238);
                    NormaliseFrame(FrameInputOf(context, true), out.data(), asBmp, tone);
                    hash = Fnv1a(out.data(), asBmp ? 93238 : 92160, hash);
                }
            }
            EXPECT_EQ(hash, c.hash) << c.name << " at the " << kernels->name << " level";
        }
    }
}

}  // namespace
}  // namespace livescan
