#include "image/frame_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/frame_kernels.h"
#include "image/resample_tables.h"

namespace livescan {

namespace {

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

}  // namespace livescan
