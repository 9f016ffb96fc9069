// The image the quality measure reads, once its size and resolution have
// been checked (quality_measure.h): one byte of grey per pixel, rows back to
// back, row 0 at the top.
#pragma once

#include <cstddef>
#include <cstdint>

namespace livescan::quality {

struct GreyImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;

    std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // The pixel nearest to (x, y) that lies in the image.
    std::uint8_t Clamped(int x, int y) const {
        x = x < 0 ? 0 : x >= width ? width - 1 : x;
        y = y < 0 ? 0 : y >= height ? height - 1 : y;
        return At(x, y);
    }
};

// The measure's grids: 8-pixel cells, whose sums build 16-pixel blocks (the
// quality map's unit) and the 32-pixel windows centred on them.
constexpr int kCell = 8;
constexpr int kBlock = 16;

}  // namespace livescan::quality
