// Images for the record and codec tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "records/finger_view.h"
#include "records/grey_image.h"
#include "sim/synthetic_finger.h"

namespace livescan::records::testing {

// A ridge-like pattern from integer arithmetic only (concentric rings of a
// 9-pixel period with noise), the same on every system.
inline std::vector<std::uint8_t> RingImage(int width, int height, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    std::uint32_t noise = seed * 2654435761u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = (y - height / 2) * 3 / 4;
            const int r2 = dx * dx + dy * dy;
            int r = 0;
            while ((r + 1) * (r + 1) <= r2) ++r;
            const int phase = r % 9;
            noise = noise * 1664525u + 1013904223u;
            int v = (phase < 4 ? 60 : 200) + static_cast<int>(noise >> 27) - 16;
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    return pixels;
}

// A synthetic finger as the 256 x 360 sensor sees it.
inline std::vector<std::uint8_t> Finger(std::uint32_t seed, std::uint32_t impression = 1) {
    return sim::SynthesizeFinger(256, 360, 500, seed, impression);
}

inline double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        squares += d * d;
    }
    if (squares == 0) return 999;
    return 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(a.size())));
}

// A record's image as it should come back: every pixel for the lossless
// compressions, above 30 dB for WSQ.
inline void ExpectImageKept(Compression c, const std::vector<std::uint8_t>& expected, const GreyImage& got) {
    if (c == Compression::Wsq) {
        EXPECT_GT(Psnr(expected, got.pixels), 30.0);
    } else {
        EXPECT_EQ(got.pixels, expected);
    }
}

// FNV-1a of a byte string.
inline std::uint64_t Fingerprint(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

}  // namespace livescan::records::testing
