#include "quality/orientation_flow.h"

namespace livescan::quality {

namespace {

// sin^2 of 8 degrees: below it the flow just curves.
constexpr double kFlowTolerance = 0.019369152030840567;

}  // namespace

double MeasureOrientationFlow(const BlockField& field, const std::vector<std::uint8_t>& foreground) {
    const int w = field.blocksX, h = field.blocksY;
    double total = 0;
    int counted = 0;
    for (int by = 0; by < h; ++by)
        for (int bx = 0; bx < w; ++bx) {
            const std::size_t i = static_cast<std::size_t>(by) * w + bx;
            if (foreground[i] == 0) continue;
            const BlockWindow& b = field.blocks[i];
            double sum = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = bx + dx, y = by + dy;
                    if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= w || y >= h) continue;
                    const std::size_t j = static_cast<std::size_t>(y) * w + x;
                    if (foreground[j] == 0) continue;
                    const BlockWindow& o = field.blocks[j];
                    // (1 - cos 2d) / 2 = sin^2 d for the angle d between them.
                    sum += 0.5 * (1.0 - (b.cos2 * o.cos2 + b.sin2 * o.sin2));
                    ++n;
                }
            if (n == 0) continue;
            const double excess = sum / n - kFlowTolerance;
            if (excess > 0) total += excess / (1.0 - kFlowTolerance);
            ++counted;
        }
    return counted > 0 ? total / counted : 0.0;
}

}  // namespace livescan::quality
