#include "quality/cell_moments.h"

#include <algorithm>

namespace livescan::quality {

namespace {

// The per-row partial sums of one cell, kept in 32 bits: a cell row holds
// 8 pixels, whose gradient squares stay below 2^24 each.
struct RowSums {
    std::int32_t sum = 0, sumSquares = 0, gxx = 0, gyy = 0, gxy = 0, black = 0, white = 0;
};

}  // namespace

CellMoments CellGrid::Sum(int x0, int y0, int x1, int y1) const {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, cellsX);
    y1 = std::min(y1, cellsY);
    CellMoments total;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) total += At(x, y);
    return total;
}

CellGrid MeasureCells(const GreyImage& image) {
    const int w = image.width, h = image.height;
    CellGrid grid;
    grid.cellsX = (w + kCell - 1) / kCell;
    grid.cellsY = (h + kCell - 1) / kCell;
    grid.cells.assign(static_cast<std::size_t>(grid.cellsX) * grid.cellsY, CellMoments{});
    std::vector<RowSums> row(static_cast<std::size_t>(grid.cellsX));
    // Three rows of the image, each with one more pixel either side.
    std::vector<int> lines(3 * static_cast<std::size_t>(w + 2));
    auto load = [&](int y, int* into) {
        const std::uint8_t* p = image.pixels + static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * w;
        into[0] = p[0];
        for (int x = 0; x < w; ++x) into[x + 1] = p[x];
        into[w + 1] = p[w - 1];
    };
    for (int y = 0; y < h; ++y) {
        int* above = lines.data();
        int* here = above + (w + 2);
        int* below = here + (w + 2);
        load(y - 1, above);
        load(y, here);
        load(y + 1, below);
        std::fill(row.begin(), row.end(), RowSums{});
        for (int x = 0; x < w; ++x) {
            const int l = x, c = x + 1, r = x + 2;
            const int gx = (above[r] + 2 * here[r] + below[r]) - (above[l] + 2 * here[l] + below[l]);
            const int gy = (below[l] + 2 * below[c] + below[r]) - (above[l] + 2 * above[c] + above[r]);
            RowSums& s = row[static_cast<std::size_t>(x / kCell)];
            s.sum += here[c];
            s.sumSquares += here[c] * here[c];
            s.gxx += gx * gx;
            s.gyy += gy * gy;
            s.gxy += gx * gy;
            s.black += here[c] <= 3;
            s.white += here[c] >= 252;
        }
        CellMoments* cells = &grid.cells[static_cast<std::size_t>(y / kCell) * grid.cellsX];
        for (int cx = 0; cx < grid.cellsX; ++cx) {
            const RowSums& s = row[static_cast<std::size_t>(cx)];
            CellMoments& m = cells[cx];
            m.count += std::min(kCell, w - cx * kCell);
            m.sum += s.sum;
            m.sumSquares += s.sumSquares;
            m.gxx += s.gxx;
            m.gyy += s.gyy;
            m.gxy += s.gxy;
            m.black += s.black;
            m.white += s.white;
        }
    }
    return grid;
}

}  // namespace livescan::quality
