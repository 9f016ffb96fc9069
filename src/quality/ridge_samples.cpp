#include "quality/ridge_samples.h"

#include <cmath>

namespace livescan::quality {

void SampleAcrossRidges(const GreyImage& image, const BlockWindow& block, RidgeSamples& out) {
    // Steps in 1/65536 pixel, so that every position below is an exact
    // integer, the same on every machine.
    const std::int64_t nx = std::lround(block.normalX * 65536.0), ny = std::lround(block.normalY * 65536.0);
    const std::int64_t tx = -ny, ty = nx;
    // Positions are in pixel units with pixel centres at integers; the
    // samples lie symmetrically about the block's centre.
    const std::int64_t cx = static_cast<std::int64_t>(block.centreX) << 16,
                       cy = static_cast<std::int64_t>(block.centreY) << 16;
    const std::int64_t x0 = cx - (kAcross - 1) * nx / 2 - (kAlong - 1) * tx / 2;
    const std::int64_t y0 = cy - (kAcross - 1) * ny / 2 - (kAlong - 1) * ty / 2;
    // Whether every sample and its right and lower neighbours lie inside.
    const std::int64_t reachX = ((kAcross - 1) * std::abs(nx) + (kAlong - 1) * std::abs(tx)) / 2 + (1 << 16);
    const std::int64_t reachY = ((kAcross - 1) * std::abs(ny) + (kAlong - 1) * std::abs(ty)) / 2 + (1 << 16);
    const bool inside = cx - reachX >= 0 && cy - reachY >= 0 &&
                        cx + reachX < (static_cast<std::int64_t>(image.width - 1) << 16) &&
                        cy + reachY < (static_cast<std::int64_t>(image.height - 1) << 16);
    for (int i = 0; i < kAcross; ++i) out.profile[i] = 0;
    for (int j = 0; j < kAlong; ++j) {
        std::int64_t x = x0 + j * tx, y = y0 + j * ty;
        for (int i = 0; i < kAcross; ++i, x += nx, y += ny) {
            const int ix = static_cast<int>(x >> 16), iy = static_cast<int>(y >> 16);
            const int fx = static_cast<int>((x >> 8) & 255), fy = static_cast<int>((y >> 8) & 255);
            int p00, p10, p01, p11;
            if (inside) {
                const std::uint8_t* p = image.pixels + static_cast<std::size_t>(iy) * image.width + ix;
                p00 = p[0];
                p10 = p[1];
                p01 = p[image.width];
                p11 = p[image.width + 1];
            } else {
                p00 = image.Clamped(ix, iy);
                p10 = image.Clamped(ix + 1, iy);
                p01 = image.Clamped(ix, iy + 1);
                p11 = image.Clamped(ix + 1, iy + 1);
            }
            const int top = p00 * (256 - fx) + p10 * fx, bottom = p01 * (256 - fx) + p11 * fx;
            const std::int32_t v = (top * (256 - fy) + bottom * fy + 128) >> 8;
            out.value[j][i] = v;
            out.profile[i] += v;
        }
    }
}

}  // namespace livescan::quality
