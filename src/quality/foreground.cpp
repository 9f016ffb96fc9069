#include "quality/foreground.h"

namespace livescan::quality {

namespace {

int Neighbours(const std::vector<std::uint8_t>& mask, int bx, int by, int w, int h) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int x = bx + dx, y = by + dy;
            if (x >= 0 && y >= 0 && x < w && y < h && mask[static_cast<std::size_t>(y) * w + x] != 0) ++n;
        }
    return n;
}

}  // namespace

Foreground FindForeground(const BlockField& field, const std::vector<BlockTraits>& traits) {
    const int w = field.blocksX, h = field.blocksY;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    std::vector<std::uint8_t> ridged(count);
    for (std::size_t i = 0; i < count; ++i) ridged[i] = traits[i].ridged ? 1 : 0;
    Foreground fg;
    fg.mask = ridged;
    // One pass of a majority rule: a ridged block with at most one ridged
    // neighbour is a speck; a block amid ridged ones is a hole (a crease, a
    // smear, a scar).
    for (int by = 0; by < h; ++by)
        for (int bx = 0; bx < w; ++bx) {
            const std::size_t i = static_cast<std::size_t>(by) * w + bx;
            const int n = Neighbours(ridged, bx, by, w, h);
            if (ridged[i] != 0 && n <= 1) fg.mask[i] = 0;
            if (ridged[i] == 0 && n >= 6 && !traits[i].outside) fg.mask[i] = 1;
        }
    fg.inner.assign(count, 0);
    for (int by = 1; by + 1 < h; ++by)
        for (int bx = 1; bx + 1 < w; ++bx) {
            bool all = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    all = all && fg.mask[static_cast<std::size_t>(by + dy) * w + bx + dx] != 0;
            fg.inner[static_cast<std::size_t>(by) * w + bx] = all ? 1 : 0;
        }
    double sumX = 0, sumY = 0;
    double viewX = 0, viewY = 0;
    int edgeBlocks = 0;
    for (int by = 0; by < h; ++by)
        for (int bx = 0; bx < w; ++bx) {
            const std::size_t i = static_cast<std::size_t>(by) * w + bx;
            const BlockWindow& b = field.At(bx, by);
            if (!traits[i].outside) {
                fg.viewPixels += traits[i].pixels;
                viewX += static_cast<double>(b.centreX) * traits[i].pixels;
                viewY += static_cast<double>(b.centreY) * traits[i].pixels;
            }
            if (fg.mask[i] == 0) continue;
            ++fg.blocks;
            fg.pixels += traits[i].pixels;
            sumX += static_cast<double>(b.centreX) * traits[i].pixels;
            sumY += static_cast<double>(b.centreY) * traits[i].pixels;
            bool onEdge = bx == 0 || by == 0 || bx == w - 1 || by == h - 1;
            for (int d = 0; d < 4 && !onEdge; ++d) {
                const int x = bx + (d == 0) - (d == 1), y = by + (d == 2) - (d == 3);
                onEdge = traits[static_cast<std::size_t>(y) * w + x].outside;
            }
            if (onEdge) ++edgeBlocks;
        }
    if (fg.pixels > 0 && fg.viewPixels > 0) {
        fg.centreX = sumX / fg.pixels - viewX / fg.viewPixels;
        fg.centreY = sumY / fg.pixels - viewY / fg.viewPixels;
        fg.edgeShare = static_cast<double>(edgeBlocks) / fg.blocks;
    }
    return fg;
}

}  // namespace livescan::quality
