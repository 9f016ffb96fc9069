#include "quality/motion.h"

#include <cmath>

namespace livescan::quality {

namespace {

double Determinant(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

}  // namespace

double MeasureMotion(const BlockField& field, const std::vector<std::uint8_t>& blocks,
                     const std::vector<double>& sharpness) {
    // The normal equations of the least-squares fit over (1, cos 2a, sin 2a).
    double a[3][3] = {}, b[3] = {};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] == 0) continue;
        const double x[3] = {1.0, field.blocks[i].cos2, field.blocks[i].sin2};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) a[r][c] += x[r] * x[c];
            b[r] += x[r] * sharpness[i];
        }
    }
    const double n = a[0][0];
    if (n < 8) return 0.0;
    // The spread of directions: the determinant over n^3 is 1/4 for
    // directions spread evenly, 0 for one direction everywhere.
    const double det = Determinant(a);
    if (det < 0.02 * n * n * n) return 0.0;
    double c[3];
    for (int k = 0; k < 3; ++k) {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) m[r][col] = col == k ? b[r] : a[r][col];
        c[k] = Determinant(m) / det;
    }
    if (c[0] <= 0) return 0.0;
    return std::sqrt(c[1] * c[1] + c[2] * c[2]) / c[0];
}

}  // namespace livescan::quality
