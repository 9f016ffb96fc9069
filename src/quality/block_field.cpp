#include "quality/block_field.h"

#include <algorithm>
#include <cmath>

namespace livescan::quality {

BlockField MeasureBlocks(const GreyImage& image, const CellGrid& cells) {
    BlockField field;
    field.blocksX = (image.width + kBlock - 1) / kBlock;
    field.blocksY = (image.height + kBlock - 1) / kBlock;
    field.blocks.resize(static_cast<std::size_t>(field.blocksX) * field.blocksY);
    for (int by = 0; by < field.blocksY; ++by) {
        for (int bx = 0; bx < field.blocksX; ++bx) {
            BlockWindow& b = field.blocks[static_cast<std::size_t>(by) * field.blocksX + bx];
            b.centreX = std::min(bx * kBlock + kBlock / 2, image.width - 1);
            b.centreY = std::min(by * kBlock + kBlock / 2, image.height - 1);
            // The block is cells 2bx, 2bx + 1; its window one cell more each way.
            const CellMoments m = cells.Sum(2 * bx - 1, 2 * by - 1, 2 * bx + 3, 2 * by + 3);
            const double n = static_cast<double>(m.count);
            b.mean = static_cast<double>(m.sum) / n;
            // count * sumSquares - sum^2 is exact in 64 bits for any window.
            const double spread = static_cast<double>(m.count * m.sumSquares - m.sum * m.sum);
            b.deviation = std::sqrt(std::max(0.0, spread)) / n;
            const double gxx = static_cast<double>(m.gxx), gyy = static_cast<double>(m.gyy);
            const double a = gxx - gyy, c = 2.0 * static_cast<double>(m.gxy);
            const double trace = gxx + gyy;
            b.energy = trace / n;
            const double r = std::sqrt(a * a + c * c);
            if (r > 0) {
                b.cos2 = a / r;
                b.sin2 = c / r;
                // Eigenvalues (trace +- r) / 2: 1 - small / large.
                b.certainty = 2.0 * r / (trace + r);
                b.normalX = std::sqrt(std::max(0.0, (1.0 + b.cos2) * 0.5));
                b.normalY = std::sqrt(std::max(0.0, (1.0 - b.cos2) * 0.5));
                if (b.sin2 < 0) b.normalY = -b.normalY;
            }
        }
    }
    return field;
}

}  // namespace livescan::quality
