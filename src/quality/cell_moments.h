// Sums over each 8 x 8 cell of an image: its grey levels and their squares,
// and the moments of its grey-level gradient. Blocks and windows are built
// from them by adding cells, so every pixel is read once.
#pragma once

#include <cstdint>
#include <vector>

#include "quality/grey_image.h"

namespace livescan::quality {

struct CellMoments {
    std::int64_t count = 0;       // pixels (fewer in the last cells of a row or column)
    std::int64_t sum = 0;         // of grey levels
    std::int64_t sumSquares = 0;  // of grey levels squared
    // Of the Sobel gradient (gx, gy): gx^2, gy^2 and gx gy.
    std::int64_t gxx = 0, gyy = 0, gxy = 0;
    // Pixels at the ends of the grey range (0 to 3, 252 to 255): where a
    // tone curve has clipped the image.
    std::int64_t black = 0, white = 0;

    CellMoments& operator+=(const CellMoments& o) {
        count += o.count;
        sum += o.sum;
        sumSquares += o.sumSquares;
        gxx += o.gxx;
        gyy += o.gyy;
        gxy += o.gxy;
        black += o.black;
        white += o.white;
        return *this;
    }
};

struct CellGrid {
    int cellsX = 0, cellsY = 0;  // ceil(width / 8), ceil(height / 8)
    std::vector<CellMoments> cells;

    const CellMoments& At(int cx, int cy) const { return cells[static_cast<std::size_t>(cy) * cellsX + cx]; }
    // The sum of the cells [x0, x1) x [y0, y1), clipped to the grid.
    CellMoments Sum(int x0, int y0, int x1, int y1) const;
};

// The cells of `image`. The gradient at the image's border takes the
// nearest pixel for the ones beyond it.
CellGrid MeasureCells(const GreyImage& image);

}  // namespace livescan::quality
