// The same bytes in the native build and both DLL builds (32-bit and
// 64-bit): checksums of whole outputs, computed once and held in every build. A difference in
// double arithmetic or in the position tables shows here even where the
// same build's reference would agree with itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/frame_ops.h"
#include "image/keystone.h"
#include "image/tone_curve.h"

namespace livescan {
namespace {

std::uint32_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t hash = 2166136261u;
    for (std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return hash;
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
    std::vector<std::uint8_t> work(240000), out(kOutputBytes);
    KeystoneCorrect(frame.data(), work.data(), out.data());
    EXPECT_EQ(Fnv1a(out), 1130750654u);
}

TEST(CrossBuildTest, ResampledAndCurvedFrame) {
    const std::vector<std::uint8_t> frame = Pattern(152 * 200);
    std::vector<std::uint8_t> scaled(212 * 276), out(kOutputBytes);
    ResampleFrame(frame.data(), 152, 200, scaled.data(), 212, 276);
    CentreCrop(out.data(), scaled.data(), 212, 276);
    std::uint8_t curve[256];
    BuildToneCurve(77, 201, curve);
    ApplyToneCurve(out.data(), kOutputWidth, kOutputHeight, curve);
    EXPECT_EQ(Fnv1a(out), 1130480559u);
}

}  // namespace
}  // namespace livescan
