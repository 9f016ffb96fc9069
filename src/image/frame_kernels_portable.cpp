// The portable level: the kernels in plain C++, one pixel at a time, as the
// stages are defined. Built for every target; it serves where no vector
// level applies, and in place of any kernel a vector level leaves out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/frame_kernel_levels.h"
#include "image/frame_ops.h"
#include "image/tone_curve.h"

namespace livescan {
namespace {

constexpr int kRow = kOutputWidth;
constexpr int kRows = kOutputHeight;
constexpr unsigned kBrightNeighbour = 236;  // at or above: counted as the centre

// The OutputMap as one table: the curve (a linear kernel's table holds the
// line's values exactly), then the raw-data tone map.
struct ByteMap {
    std::uint8_t table[256];
    explicit ByteMap(const OutputMap& map) {
        for (int p = 0; p < 256; ++p) {
            const std::uint8_t toned = map.tone != nullptr ? map.tone->table[p] : static_cast<std::uint8_t>(p);
            table[p] = map.raw ? RawToneValue(toned) : toned;
        }
    }
    std::uint8_t operator()(unsigned v) const { return table[v]; }
};

void FlipRows(std::uint8_t* image, std::size_t width, int height) {
    for (int r = 0; r < height / 2; ++r) {
        std::uint8_t* top = image + static_cast<std::size_t>(r) * width;
        std::uint8_t* bottom = image + static_cast<std::size_t>(height - 1 - r) * width;
        std::swap_ranges(top, top + width, bottom);
    }
}

void RawToneMapBytes(std::uint8_t* image, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) image[n] = RawToneValue(image[n]);
}

void MapBytes(const std::uint8_t* from, std::uint8_t* to, std::size_t count, const OutputMap& map) {
    if (map.tone == nullptr && !map.raw) {
        if (from != to) std::memmove(to, from, count);
        return;
    }
    const ByteMap bytes(map);
    for (std::size_t n = 0; n < count; ++n) to[n] = bytes(from[n]);
}

// Five-point smoothing: 8 times the centre plus its four neighbours, over 12;
// a bright neighbour, and one outside the frame, counts as the centre.
void SmoothFrame(const std::uint8_t* frame, RowSpan out, const OutputMap& map) {
    const ByteMap bytes(map);
    std::uint8_t* to = out.first;
    for (int y = 0; y < kRows; ++y, to += out.stride) {
        const std::uint8_t* row = frame + y * kRow;
        // The missing row above the first or below the last: the row itself,
        // which counts the missing neighbour as the centre.
        const std::uint8_t* up = y > 0 ? row - kRow : row;
        const std::uint8_t* down = y + 1 < kRows ? row + kRow : row;
        for (int x = 0; x < kRow; ++x) {
            const unsigned c = row[x];
            auto n = [c](unsigned v) { return v >= kBrightNeighbour ? c : v; };
            const unsigned left = x > 0 ? row[x - 1] : c;
            const unsigned right = x + 1 < kRow ? row[x + 1] : c;
            const unsigned sum = 8 * c + n(left) + n(up[x]) + n(right) + n(down[x]);
            to[x] = bytes(sum / 12);
        }
    }
}

// Each window row from two source rows, each interpolated across the window
// (128 times the value) and then blended with the row weights: the four-term
// sum of the bilinear rule regrouped, rounded once. Consecutive target rows
// mostly share their source rows, so two interpolated rows are held.
void ResampleWindow(const std::uint8_t* frame, const ResampleTables& t, std::uint8_t* work, RowSpan out,
                    const OutputMap& map) {
    const ByteMap bytes(map);
    const std::size_t sourceStride = static_cast<std::size_t>(t.sourceWidth);
    const std::size_t workStride = static_cast<std::size_t>(t.targetWidth);
    const int columns = t.columns;
    std::uint32_t interpolated[2][kRow];
    std::uint32_t held[2] = {UINT32_MAX, UINT32_MAX};
    int older = 0;
    // The slot holding source row r, interpolating it into the slot other
    // than `keep` (or the one filled longer ago) when needed.
    auto fetch = [&](std::uint32_t r, int keep) {
        if (held[0] == r) return 0;
        if (held[1] == r) return 1;
        const int slot = keep >= 0 ? 1 - keep : older;
        const std::uint8_t* from = frame + r * sourceStride;
        for (int j = 0; j < columns; ++j) {
            const ResampleTap& c = t.column[j];
            interpolated[slot][j] = from[c.near] * c.wNear + from[c.far] * c.wFar;
        }
        held[slot] = r;
        older = 1 - slot;
        return slot;
    };
    const std::uint8_t white = bytes(kWhite);
    const std::size_t left = static_cast<std::size_t>(t.outColumn);
    const std::size_t right = static_cast<std::size_t>(kRow - t.outColumn - columns);
    std::uint8_t* workRow = work + static_cast<std::size_t>(t.firstRow) * workStride + t.firstColumn;
    std::uint8_t* to = out.first;
    for (int i = 0; i < t.rows; ++i, workRow += workStride, to += out.stride) {
        const ResampleTap& tap = t.row[i];
        const int upperSlot = fetch(tap.near, -1);
        const std::uint32_t* upper = interpolated[upperSlot];
        const std::uint32_t* lower = tap.wFar == 0 ? upper : interpolated[fetch(tap.far, upperSlot)];
        std::memset(to - left, white, left);
        std::memset(to + columns, white, right);
        for (int j = 0; j < columns; ++j) {
            const auto v = static_cast<std::uint8_t>((upper[j] * tap.wNear + lower[j] * tap.wFar + 8192) >> 14);
            workRow[j] = v;
            to[j] = bytes(v);
        }
    }
}

// Output row y from source row upperRow[y], or the truncated mean of it and
// source row lowerRow[y], each byte from the source pixel its table names.
void KeystoneFrame(const std::uint8_t* frame, const KeystoneTables& t, RowSpan out, const OutputMap& map) {
    const ByteMap bytes(map);
    std::uint8_t* to = out.first;
    for (int y = 0; y < kRows; ++y, to += out.stride) {
        const std::uint32_t* a = t.pixel[t.upperRow[y]];
        const std::uint32_t* b = t.pixel[t.lowerRow[y]];
        for (int x = 0; x < kRow; ++x) to[x] = bytes((frame[a[x]] + frame[b[x]]) >> 1);
    }
}

const FrameKernels kPortable = {
    .name = "portable",
    .flipRows = FlipRows,
    .rawToneMap = RawToneMapBytes,
    .mapBytes = MapBytes,
    .smoothFrame = SmoothFrame,
    .resampleWindow = ResampleWindow,
    .keystoneFrame = KeystoneFrame,
};

}  // namespace

const FrameKernels& PortableKernelTable() {
    return kPortable;
}

}  // namespace livescan
