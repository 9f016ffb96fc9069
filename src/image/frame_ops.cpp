#include "image/frame_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/frame_kernels.h"
#include "image/resample_tables.h"
#include "platform/platform.h"

namespace livescan {

namespace {

constexpr unsigned kBrightNeighbour = 236;  // at or above: counted as the centre

// Columns whose source positions and weights are worked out together before
// the rows are run; bounds the table so that resampling needs no heap.
constexpr int kColumnBlock = 512;

void HalveFrame(const std::uint8_t* source, int sourceWidth, std::uint8_t* target, int targetWidth, int targetHeight) {
    const std::size_t sw = static_cast<std::size_t>(sourceWidth);
    for (int i = 0; i < targetHeight; ++i) {
        const std::uint8_t* upper = source + static_cast<std::size_t>(2 * i) * sw;
        const std::uint8_t* lower = upper + sw;
        std::uint8_t* out = target + static_cast<std::size_t>(i) * static_cast<std::size_t>(targetWidth);
        for (int j = 0; j < targetWidth; ++j) {
            const unsigned sum = upper[2 * j] + upper[2 * j + 1] + lower[2 * j] + lower[2 * j + 1];
            out[j] = static_cast<std::uint8_t>((sum + 2) >> 2);
        }
    }
}

}  // namespace

bool FlipVertical(std::uint8_t* image, int width, int height) {
    if (image == nullptr || width <= 0 || height <= 0) return false;
    ActiveKernel (&FrameKernels::flipRows)(image, static_cast<std::size_t>(width), height);
    return true;
}

void ResampleFrame(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* target, int targetWidth,
                   int targetHeight) {
    if (source == nullptr || target == nullptr || sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 ||
        targetHeight <= 0) {
        return;
    }
    if (sourceWidth == targetWidth && sourceHeight == targetHeight) {
        std::memcpy(target, source, static_cast<std::size_t>(sourceWidth) * static_cast<std::size_t>(sourceHeight));
        return;
    }
    if (sourceWidth == 2 * targetWidth && sourceHeight == 2 * targetHeight) {
        HalveFrame(source, sourceWidth, target, targetWidth, targetHeight);
        return;
    }

    const std::size_t sw = static_cast<std::size_t>(sourceWidth);
    const std::size_t dw = static_cast<std::size_t>(targetWidth);
    ResampleTap columns[kColumnBlock];
    // Source rows interpolated horizontally (128 x value), two at a time:
    // consecutive target rows mostly share their source rows. Blending two
    // such rows vertically is the four-term sum of the rule regrouped, with
    // no rounding in between, so the result is the same integer.
    std::uint32_t blended[2][kColumnBlock];
    for (int first = 0; first < targetWidth; first += kColumnBlock) {
        const int count = std::min(kColumnBlock, targetWidth - first);
        for (int c = 0; c < count; ++c) columns[c] = ResampleTapAt(first + c, sourceWidth, targetWidth);
        std::uint32_t held[2] = {UINT32_MAX, UINT32_MAX};
        // The slot holding source row `r`, interpolating it into the slot
        // other than `keep` (or the one with the older row) when needed.
        auto fetch = [&](std::uint32_t r, int keep) {
            if (held[0] == r) return 0;
            if (held[1] == r) return 1;
            const int slot = keep >= 0 ? 1 - keep : (held[0] == UINT32_MAX || held[0] < held[1] ? 0 : 1);
            const std::uint8_t* from = source + r * sw;
            std::uint32_t* into = blended[slot];
            for (int c = 0; c < count; ++c) {
                const ResampleTap& col = columns[c];
                into[c] = from[col.near] * col.wNear + from[col.far] * col.wFar;
            }
            held[slot] = r;
            return slot;
        };
        for (int i = 0; i < targetHeight; ++i) {
            const ResampleTap row = ResampleTapAt(i, sourceHeight, targetHeight);
            const int upperSlot = fetch(row.near, -1);
            const int lowerSlot = row.wFar == 0 ? upperSlot : fetch(row.far, upperSlot);
            const std::uint32_t* upper = blended[upperSlot];
            const std::uint32_t* lower = blended[lowerSlot];
            std::uint8_t* out = target + static_cast<std::size_t>(i) * dw + static_cast<std::size_t>(first);
            for (int c = 0; c < count; ++c) {
                out[c] = static_cast<std::uint8_t>((upper[c] * row.wNear + lower[c] * row.wFar + 8192) >> 14);
            }
        }
    }
}

CropWindow CentreCropWindow(int width, int height) {
    CropWindow w{0, 0, width, 0, 0, height};
    if (width > kOutputWidth) {
        w.sourceColumn = (width - kOutputWidth) / 2;
        w.columns = kOutputWidth;
    } else {
        w.outColumn = (kOutputWidth - width) / 2;
    }
    if (height > kOutputHeight) {
        w.sourceRow = (height - kOutputHeight) / 2;
        w.rows = kOutputHeight;
    } else {
        w.outRow = (kOutputHeight - height) / 2;
    }
    return w;
}

void CentreCrop(std::uint8_t* out, const std::uint8_t* source, int width, int height) {
    if (out == nullptr) return;
    if (source != nullptr && width == kOutputWidth && height == kOutputHeight) {
        std::memcpy(out, source, kOutputBytes);
        return;
    }
    std::memset(out, kWhite, kOutputBytes);
    if (source == nullptr || width <= 0 || height <= 0) return;

    const CropWindow w = CentreCropWindow(width, height);
    const std::size_t stride = static_cast<std::size_t>(width);
    const std::uint8_t* from = source + static_cast<std::size_t>(w.sourceRow) * stride + w.sourceColumn;
    std::uint8_t* to = out + w.outRow * kOutputWidth + w.outColumn;
    for (int r = 0; r < w.rows; ++r, from += stride, to += kOutputWidth) {
        std::memcpy(to, from, static_cast<std::size_t>(w.columns));
    }
}

void SmoothImage(std::uint8_t* image, int width, int height) {
    if (image == nullptr || width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t count = w * static_cast<std::size_t>(height);
    auto* copy = static_cast<std::uint8_t*>(Os().Allocate(count));
    if (copy == nullptr) return;  // delivered unsmoothed
    std::memcpy(copy, image, count);

    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = copy + static_cast<std::size_t>(y) * w;
        // A neighbour outside the image counts as the centre: pointing the
        // missing row at the centre's own row gives exactly that.
        const std::uint8_t* up = y > 0 ? row - w : row;
        const std::uint8_t* down = y + 1 < height ? row + w : row;
        std::uint8_t* out = image + static_cast<std::size_t>(y) * w;
        auto smooth = [&](std::size_t x, std::size_t left, std::size_t right) {
            const unsigned c = row[x];
            auto n = [c](unsigned v) { return v >= kBrightNeighbour ? c : v; };
            const unsigned sum = 8 * c + n(row[left]) + n(up[x]) + n(row[right]) + n(down[x]);
            out[x] = static_cast<std::uint8_t>(sum / 12);
        };
        if (w == 1) {
            smooth(0, 0, 0);
            continue;
        }
        smooth(0, 0, 1);
        for (std::size_t x = 1; x + 1 < w; ++x) smooth(x, x - 1, x + 1);
        smooth(w - 1, w - 2, w - 1);
    }
    Os().Release(copy);
}

void ApplyToneCurve(std::uint8_t* image, int width, int height, const std::uint8_t* curve) {
    if (image == nullptr || curve == nullptr || width <= 0 || height <= 0) return;
    // A private copy of the table: the compiler need not reload it after
    // every store into the image, which could otherwise alias it.
    std::uint8_t table[256];
    std::memcpy(table, curve, sizeof table);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t n = 0; n < count; ++n) image[n] = table[image[n]];
}

}  // namespace livescan
