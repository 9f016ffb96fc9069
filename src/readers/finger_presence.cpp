#include "readers/finger_presence.h"

#include <array>

namespace livescan::readers {

namespace {

constexpr int kWidth = 256, kHeight = 360, kBlock = 16;
// A block shows ridges when its grey levels spread this far (a standard
// deviation; a bare glass's sensor noise stays below 8) and its mean is
// darker than this.
constexpr int kRidgeSpread = 12;
constexpr int kBrightestMean = 235;
// A finger covers at least this many such blocks (about a ninth of the
// image: a light touch of a fingertip) with this much contrast.
constexpr int kFingerBlocks = 40;
constexpr int kFingerContrast = 40;

}  // namespace

FingerPresence JudgeFingerPresence(const std::uint8_t* image) {
    FingerPresence result;
    std::array<std::uint32_t, 256> histogram{};
    std::uint32_t counted = 0;
    int blocks = 0;
    for (int by = 0; by + kBlock <= kHeight; by += kBlock) {
        for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock) {
            std::uint32_t sum = 0;
            std::uint64_t squares = 0;
            for (int y = by; y < by + kBlock; ++y) {
                const std::uint8_t* row = image + static_cast<std::size_t>(y) * kWidth + bx;
                for (int x = 0; x < kBlock; ++x) {
                    sum += row[x];
                    squares += static_cast<std::uint32_t>(row[x]) * row[x];
                }
            }
            constexpr int n = kBlock * kBlock;
            const std::uint64_t mean = sum / n;
            const std::uint64_t variance = squares / n - mean * mean;
            if (mean > kBrightestMean || variance < static_cast<std::uint64_t>(kRidgeSpread * kRidgeSpread)) {
                continue;
            }
            ++blocks;
            for (int y = by; y < by + kBlock; ++y) {
                const std::uint8_t* row = image + static_cast<std::size_t>(y) * kWidth + bx;
                for (int x = 0; x < kBlock; ++x) ++histogram[row[x]];
            }
            counted += n;
        }
    }
    result.foreground = blocks * kBlock * kBlock;
    if (counted != 0) {
        // The tenth from each end of the ridge blocks' grey levels.
        const std::uint32_t tenth = counted / 10;
        int dark = 0, light = 255;
        for (std::uint32_t seen = 0; dark < 255 && seen + histogram[dark] <= tenth; ++dark) seen += histogram[dark];
        for (std::uint32_t seen = 0; light > 0 && seen + histogram[light] <= tenth; --light) seen += histogram[light];
        result.contrast = light > dark ? light - dark : 0;
    }
    result.present = blocks >= kFingerBlocks && result.contrast >= kFingerContrast;
    return result;
}

}  // namespace livescan::readers
