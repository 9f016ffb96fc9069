// Row reversal and resampling to 500 dpi against the plain per-pixel rule,
// and the listed cases of centring or cropping and of smoothing, through the
// pipeline's paths at the kernel level the processor runs (every level is
// held to the reference stages in frame_pipeline_test.cpp).
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/frame_ops.h"
#include "image/frame_pipeline.h"
#include "image/reference_stages.h"
#include "platform/sim/sim_platform.h"

namespace livescan {
namespace {

using reference::Axis;
using reference::Image;
using reference::RandomImage;
constexpr auto ReferenceAxis = reference::ResampleAxis;
constexpr auto ReferenceResample = reference::Resample;

// --- FlipVertical ---

TEST(FlipVerticalTest, ReversesRowsAndKeepsTheMiddleOfAnOddHeight) {
    for (int height : {1, 2, 5, 6}) {
        const int width = 3;
        const Image original = RandomImage(width, height, 7u + height);
        Image image = original;
        ASSERT_TRUE(FlipVertical(image.data(), width, height));
        for (int r = 0; r < height; ++r) {
            for (int x = 0; x < width; ++x) {
                EXPECT_EQ(image[r * width + x], original[(height - 1 - r) * width + x])
                    << "height " << height << " row " << r;
            }
        }
    }
}

TEST(FlipVerticalTest, RefusesAbsentOrEmptyImages) {
    Image image = RandomImage(4, 4, 1);
    const Image original = image;
    EXPECT_FALSE(FlipVertical(nullptr, 4, 4));
    EXPECT_FALSE(FlipVertical(image.data(), 0, 4));
    EXPECT_FALSE(FlipVertical(image.data(), 4, -1));
    EXPECT_EQ(image, original);
}

// --- ResampleFrame ---

TEST(ResampleFrameTest, MatchesThePlainRuleForEverySizeRelation) {
    struct Size {
        int sw, sh, dw, dh;
    };
    const std::vector<Size> sizes = {
        {152, 200, 212, 276},  // FPC1011C at 363 dpi
        {256, 360, 268, 376},  // 479 dpi
        {300, 400, 336, 444},  // 450 dpi
        {7, 5, 7, 5},          // equal: copied
        {8, 6, 4, 3},          // exact halving: 2 x 2 means
        {5, 4, 5, 9},          // equal widths: columns copied
        {6, 4, 13, 4},         // equal heights: rows copied
        {9, 7, 4, 3},          // shrinking, not a halving
        {8, 6, 4, 6},          // halved in one direction only
        {1, 1, 3, 3},          // the far neighbour is clamped to the only pixel
        {3, 2, 1100, 5},       // wider than one column block
    };
    for (const Size& s : sizes) {
        const Image source = RandomImage(s.sw, s.sh, static_cast<std::uint32_t>(s.sw * 1000 + s.dw));
        Image target(static_cast<std::size_t>(s.dw) * s.dh, 0xA5);
        ResampleFrame(source.data(), s.sw, s.sh, target.data(), s.dw, s.dh);
        EXPECT_EQ(target, ReferenceResample(source, s.sw, s.sh, s.dw, s.dh))
            << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    }
}

TEST(ResampleFrameTest, ListedRowAndWeightCases) {
    const Image row = {10, 20, 30, 40};
    Image target(6);
    ResampleFrame(row.data(), 4, 1, target.data(), 6, 1);
    EXPECT_EQ(target, (Image{15, 17, 23, 35, 37, 40}));

    // FPC1011C: target columns 53 and rows 69 fall exactly on source column 38
    // and row 50, so the pixel there is the rounded 2 x 2 mean, as at (0, 0).
    const Image source = RandomImage(152, 200, 42);
    Image out(212 * 276);
    ResampleFrame(source.data(), 152, 200, out.data(), 212, 276);
    auto mean = [&](int x, int y) {
        return (source[y * 152 + x] + source[y * 152 + x + 1] + source[(y + 1) * 152 + x] +
                source[(y + 1) * 152 + x + 1] + 2) >>
               2;
    };
    EXPECT_EQ(out[0], mean(0, 0));
    EXPECT_EQ(out[69 * 212 + 53], mean(38, 50));
    EXPECT_EQ(out[207 * 212 + 159], mean(114, 150));
}

TEST(ResampleFrameTest, TallFrameAtTheLowestResolutionPastThe32BitRange) {
    // A valid 4 x 2073 record at 128 dpi scales to 16 x 8098; row positions
    // i * 2073 * 128 pass 2^31 from row 8094 on. The rows there must come
    // from the bottom of the source, not from a wrapped position.
    const int sw = 4, sh = 2073, dw = 16, dh = 8098;
    const Image source = RandomImage(sw, sh, 2073);
    Image target(static_cast<std::size_t>(dw) * dh);
    ResampleFrame(source.data(), sw, sh, target.data(), dw, dh);
    EXPECT_EQ(target, ReferenceResample(source, sw, sh, dw, dh));
    // Row 8097 lies at 2072.74 source rows: the last row dominates it.
    const Axis last = ReferenceAxis(dh - 1, sh, dh);
    EXPECT_EQ(last.near, 2072);
}

TEST(ResampleFrameTest, DegenerateSizesWriteNothing) {
    const Image source = RandomImage(4, 4, 3);
    Image target(16, 0x5A);
    ResampleFrame(source.data(), 0, 4, target.data(), 4, 4);
    ResampleFrame(source.data(), 4, 4, target.data(), 4, -4);
    ResampleFrame(nullptr, 4, 4, target.data(), 4, 4);
    EXPECT_EQ(target, Image(16, 0x5A));
}

// --- centring and cropping ---

struct Placement {
    int width, height;            // source
    int outColumn, outRow;        // where the source's first used pixel goes
    int sourceColumn, sourceRow;  // first used source pixel
    int columns, rows;            // how much is copied
};

TEST(CentreCropTest, CentresSmallFramesOnWhiteAndCropsLargeOnes) {
    const std::vector<Placement> cases = {
        {256, 360, 0, 0, 0, 0, 256, 360},   {212, 276, 22, 42, 0, 0, 212, 276},  // FPC1011C after resampling
        {152, 200, 52, 80, 0, 0, 152, 200}, {400, 302, 0, 29, 72, 0, 256, 302},  // rows 0-28 and 331-359 white
        {255, 360, 0, 0, 0, 0, 255, 360},                                        // one white column on the right
        {257, 361, 0, 0, 0, 0, 256, 360},                                        // last column and row dropped
        {259, 363, 0, 0, 1, 1, 256, 360},                                        // the odd one goes right/bottom
        {253, 357, 1, 1, 0, 0, 253, 357},   {268, 376, 0, 0, 6, 8, 256, 360},
    };
    for (const Placement& c : cases) {
        Image source(static_cast<std::size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                source[y * c.width + x] = static_cast<std::uint8_t>((x * 3 + y * 7) % 251);
        Image out(kOutputBytes, 0);
        FitToOutput(source.data(), c.width, c.height, OutputRows{out.data(), false}, nullptr, false);
        int wrong = 0;
        for (int y = 0; y < kOutputHeight; ++y) {
            for (int x = 0; x < kOutputWidth; ++x) {
                const int sx = x - c.outColumn + c.sourceColumn, sy = y - c.outRow + c.sourceRow;
                const bool inside =
                    x >= c.outColumn && x < c.outColumn + c.columns && y >= c.outRow && y < c.outRow + c.rows;
                const int expected = inside ? source[sy * c.width + sx] : 255;
                if (out[y * kOutputWidth + x] != expected && wrong++ < 3) {
                    ADD_FAILURE() << c.width << "x" << c.height << " at (" << x << ", " << y
                                  << "): " << int(out[y * kOutputWidth + x]) << " != " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
    }
}

// --- smoothing ---

class SmoothingTest : public ::testing::Test {
protected:
    sim::SimPlatform& sim = sim::SimPlatform::Instance();
    void SetUp() override { sim.Reset(); }
    void TearDown() override { sim.Reset(); }
    static Image Smoothed(const Image& frame) {
        Image out(kOutputBytes);
        SmoothToOutput(frame.data(), OutputRows{out.data(), false}, nullptr, false);
        return out;
    }
};

TEST_F(SmoothingTest, ListedNeighbourhoods) {
    struct Case {
        int centre, left, up, right, down;
        int expected;
    };
    // The centre sits at (100, 100) of a frame of 0.
    for (const Case& c : {Case{100, 240, 240, 240, 240, 100}, Case{200, 100, 100, 100, 100, 166},
                          Case{250, 240, 236, 235, 0, (8 * 250 + 250 + 250 + 235 + 0) / 12},
                          Case{240, 10, 20, 30, 40, (8 * 240 + 100) / 12}}) {
        Image frame(kOutputBytes, 0);
        auto at = [&](int x, int y) -> std::uint8_t& { return frame[static_cast<std::size_t>(y) * kOutputWidth + x]; };
        at(100, 100) = static_cast<std::uint8_t>(c.centre);
        at(99, 100) = static_cast<std::uint8_t>(c.left);
        at(100, 99) = static_cast<std::uint8_t>(c.up);
        at(101, 100) = static_cast<std::uint8_t>(c.right);
        at(100, 101) = static_cast<std::uint8_t>(c.down);
        EXPECT_EQ(Smoothed(frame)[100 * kOutputWidth + 100], c.expected) << "centre " << c.centre;
    }
    // Outside the frame counts as the centre: the top-left 50 with right and
    // lower neighbours 110 becomes (10 * 50 + 2 * 110) / 12; the top-right
    // and bottom corners likewise.
    Image corner(kOutputBytes, 0);
    corner[0] = 50;
    corner[1] = corner[kOutputWidth] = 110;
    corner[kOutputWidth - 1] = 50;
    corner[kOutputWidth - 2] = corner[2 * kOutputWidth - 1] = 110;
    corner[kOutputBytes - 1] = 50;
    corner[kOutputBytes - 2] = corner[kOutputBytes - 1 - kOutputWidth] = 110;
    const Image smoothed = Smoothed(corner);
    EXPECT_EQ(smoothed[0], 60);
    EXPECT_EQ(smoothed[kOutputWidth - 1], 60);
    EXPECT_EQ(smoothed[kOutputBytes - 1], 60);
}

TEST_F(SmoothingTest, MatchesThePlainRuleAndReleasesItsArea) {
    // Half the pixels bright enough to be replaced as neighbours.
    Image frame = RandomImage(kOutputWidth, kOutputHeight, 31);
    for (std::size_t n = 0; n < frame.size(); n += 2) frame[n] = static_cast<std::uint8_t>(220 + frame[n] % 36);
    EXPECT_EQ(Smoothed(frame), reference::Smooth(frame, kOutputWidth, kOutputHeight));
    EXPECT_EQ(sim.LiveAllocations(), 0);
}

TEST_F(SmoothingTest, NoMemoryForItsAreaLeavesTheFrameUnsmoothedOnce) {
    const Image frame = RandomImage(kOutputWidth, kOutputHeight, 5);
    sim.FailAllocation(1);
    EXPECT_EQ(Smoothed(frame), frame);
    EXPECT_EQ(sim.LiveAllocations(), 0);
    // The fault was one allocation: the next frame is smoothed.
    EXPECT_EQ(Smoothed(frame), reference::Smooth(frame, kOutputWidth, kOutputHeight));
}

}  // namespace
}  // namespace livescan
