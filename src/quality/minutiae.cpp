#include "quality/minutiae.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace livescan::quality {

namespace {

// A pixel's eight neighbours as the bits of a byte, clockwise from north:
// N, NE, E, SE, S, SW, W, NW.
using NeighbourTable = std::array<std::uint8_t, 256>;

constexpr int Bit(int n, int i) {
    return (n >> (i & 7)) & 1;
}

// Zhang and Suen's thinning: in either of its two passes a line pixel goes
// when it has 2 to 6 neighbours, its neighbours form one run, and the pass's
// two products of neighbours are zero.
constexpr NeighbourTable ThinningPass(int pass) {
    NeighbourTable t{};
    for (int n = 0; n < 256; ++n) {
        int set = 0, runs = 0;
        for (int i = 0; i < 8; ++i) {
            set += Bit(n, i);
            runs += Bit(n, i) == 0 && Bit(n, i + 1) == 1;
        }
        const int north = Bit(n, 0), east = Bit(n, 2), south = Bit(n, 4), west = Bit(n, 6);
        const bool products = pass == 0 ? north * east * south == 0 && east * south * west == 0
                                        : north * east * west == 0 && north * south * west == 0;
        t[static_cast<std::size_t>(n)] = set >= 2 && set <= 6 && runs == 1 && products;
    }
    return t;
}

// The crossing number: half the changes going once round the neighbours.
constexpr NeighbourTable CrossingNumbers() {
    NeighbourTable t{};
    for (int n = 0; n < 256; ++n) {
        int changes = 0;
        for (int i = 0; i < 8; ++i) changes += Bit(n, i) != Bit(n, i + 1);
        t[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(changes / 2);
    }
    return t;
}

constexpr NeighbourTable kThinning[2] = {ThinningPass(0), ThinningPass(1)};
constexpr NeighbourTable kCrossings = CrossingNumbers();

// A binary image with a border of one zero pixel all round.
class LineImage {
public:
    LineImage(int width, int height)
        : stride_(width + 2), bits_(static_cast<std::size_t>(width + 2) * (height + 2), 0) {}
    std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y + 1) * stride_ + (x + 1); }
    std::uint8_t& operator[](std::size_t i) { return bits_[i]; }
    int Neighbours(std::size_t i) const {
        const std::uint8_t* p = &bits_[i];
        const auto s = static_cast<std::ptrdiff_t>(stride_);
        return p[-s] | p[-s + 1] << 1 | p[1] << 2 | p[s + 1] << 3 | p[s] << 4 | p[s - 1] << 5 | p[-1] << 6 |
               p[-s - 1] << 7;
    }
    int X(std::size_t i) const { return static_cast<int>(i % stride_) - 1; }
    int Y(std::size_t i) const { return static_cast<int>(i / stride_) - 1; }

private:
    std::size_t stride_;
    std::vector<std::uint8_t> bits_;
};

// Marks the ridge pixels of block (bx, by): 7 pixels along the ridge
// against 9 across it (about one period), both at whole-pixel offsets.
void BinariseBlock(const GreyImage& image, const BlockWindow& b, int x0, int y0, int x1, int y1, LineImage& lines,
                   std::vector<std::uint32_t>& ridge) {
    int alongX[7], alongY[7], acrossX[9], acrossY[9];
    for (int k = -3; k <= 3; ++k) {
        alongX[k + 3] = static_cast<int>(std::lround(-k * b.normalY));
        alongY[k + 3] = static_cast<int>(std::lround(k * b.normalX));
    }
    for (int k = -4; k <= 4; ++k) {
        acrossX[k + 4] = static_cast<int>(std::lround(k * b.normalX));
        acrossY[k + 4] = static_cast<int>(std::lround(k * b.normalY));
    }
    const bool inside = x0 >= 4 && y0 >= 4 && x1 <= image.width - 4 && y1 <= image.height - 4;
    std::ptrdiff_t along[7], across[9];
    for (int k = 0; k < 7; ++k) along[k] = static_cast<std::ptrdiff_t>(alongY[k]) * image.width + alongX[k];
    for (int k = 0; k < 9; ++k) across[k] = static_cast<std::ptrdiff_t>(acrossY[k]) * image.width + acrossX[k];
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            int a = 0, c = 0;
            if (inside) {
                const std::uint8_t* p = image.pixels + static_cast<std::size_t>(y) * image.width + x;
                for (std::ptrdiff_t o : along) a += p[o];
                for (std::ptrdiff_t o : across) c += p[o];
            } else {
                for (int k = 0; k < 7; ++k) a += image.Clamped(x + alongX[k], y + alongY[k]);
                for (int k = 0; k < 9; ++k) c += image.Clamped(x + acrossX[k], y + acrossY[k]);
            }
            if (9 * a < 7 * c) {
                const std::size_t i = lines.Index(x, y);
                lines[i] = 1;
                ridge.push_back(static_cast<std::uint32_t>(i));
            }
        }
}

}  // namespace

MinutiaeFound FindMinutiae(const GreyImage& image, const BlockField& field, const std::vector<std::uint8_t>& foreground,
                           const std::vector<std::uint8_t>& inner, double period) {
    const int bw = field.blocksX, bh = field.blocksY;
    LineImage lines(image.width, image.height);
    std::vector<std::uint32_t> ridge;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            if (foreground[static_cast<std::size_t>(by) * bw + bx] == 0) continue;
            BinariseBlock(image, field.At(bx, by), bx * kBlock, by * kBlock, std::min(image.width, (bx + 1) * kBlock),
                          std::min(image.height, (by + 1) * kBlock), lines, ridge);
        }

    // Thinning, each pass deciding on the image as it was before it. Ridges
    // are a few pixels wide; a blot that is not gone after a dozen rounds
    // stays a blot.
    std::vector<std::uint32_t> gone;
    for (int round = 0; round < 12; ++round) {
        bool changed = false;
        for (const NeighbourTable& pass : kThinning) {
            gone.clear();
            for (std::uint32_t i : ridge)
                if (pass[static_cast<std::size_t>(lines.Neighbours(i))] != 0) gone.push_back(i);
            for (std::uint32_t i : gone) lines[i] = 0;
            changed = changed || !gone.empty();
        }
        ridge.erase(std::remove_if(ridge.begin(), ridge.end(), [&](std::uint32_t i) { return lines[i] == 0; }),
                    ridge.end());
        if (!changed) break;
    }

    // Candidates well inside the foreground, a block from the image's edge.
    std::vector<Minutia> candidates;
    for (std::uint32_t i : ridge) {
        const int crossings = kCrossings[static_cast<std::size_t>(lines.Neighbours(i))];
        if (crossings != 1 && crossings != 3) continue;
        const int x = lines.X(i), y = lines.Y(i);
        if (x < kBlock || y < kBlock || x >= image.width - kBlock || y >= image.height - kBlock) continue;
        if (inner[static_cast<std::size_t>(y / kBlock) * bw + x / kBlock] == 0) continue;
        candidates.push_back({x, y, crossings == 1});
    }
    // A junction thinned to a small triangle shows as two or three
    // neighbouring line pixels of three branches each: one minutia.
    std::sort(candidates.begin(), candidates.end(),
              [](const Minutia& a, const Minutia& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::vector<Minutia> points;
    for (const Minutia& c : candidates) {
        bool same = false;
        for (auto it = points.rbegin(); it != points.rend() && it->y >= c.y - 2; ++it)
            if (it->ending == c.ending && std::abs(it->x - c.x) <= 2) same = true;
        if (!same) points.push_back(c);
    }
    candidates.swap(points);

    // Crowding, looked for among the candidates of neighbouring blocks.
    const double pairing = std::min(0.8 * period, static_cast<double>(kBlock));
    const double crowd = std::min(1.5 * period, static_cast<double>(kBlock));
    std::vector<std::vector<std::uint32_t>> buckets(static_cast<std::size_t>(bw) * bh);
    for (std::size_t k = 0; k < candidates.size(); ++k)
        buckets[static_cast<std::size_t>(candidates[k].y / kBlock) * bw + candidates[k].x / kBlock].push_back(
            static_cast<std::uint32_t>(k));
    std::vector<std::uint8_t> spurious(candidates.size(), 0);
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Minutia& m = candidates[k];
        const int bx = m.x / kBlock, by = m.y / kBlock;
        int near = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = bx + dx, y = by + dy;
                if (x < 0 || y < 0 || x >= bw || y >= bh) continue;
                for (std::uint32_t other : buckets[static_cast<std::size_t>(y) * bw + x]) {
                    if (other == k) continue;
                    const double ex = candidates[other].x - m.x, ey = candidates[other].y - m.y;
                    const double d2 = ex * ex + ey * ey;
                    if (d2 < pairing * pairing) spurious[k] = spurious[other] = 1;
                    if (d2 < crowd * crowd) ++near;
                }
            }
        if (near >= 3) spurious[k] = 1;
    }
    MinutiaeFound found;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        if (spurious[k] != 0)
            ++found.spurious;
        else
            found.kept.push_back(candidates[k]);
    }
    return found;
}

}  // namespace livescan::quality
