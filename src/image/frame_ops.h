// The whole-frame stages of the image pipeline and the output's geometry.
// Images are one byte per pixel, rows back to back; pixel (x, y) of an image
// w wide is byte y * w + x.
#pragma once

#include <cstdint>

namespace livescan {

constexpr int kOutputWidth = 256;
constexpr int kOutputHeight = 360;
constexpr int kOutputBytes = kOutputWidth * kOutputHeight;  // 92160
constexpr std::uint8_t kWhite = 255;                        // where fitting or resampling leaves no source pixel

// Reverses the row order in place. False, with nothing done, when the image
// is null or a dimension is not above 0.
bool FlipVertical(std::uint8_t* image, int width, int height);

// Fixed-point bilinear resampling in 1/128 of a source pixel (64/64 weights
// where a target sample falls on a source pixel and the sizes differ), with
// the direct copy and 2 x 2 mean for equal and exactly halved sizes. Source
// positions are exact for every size a valid record allows (formed in 64
// bits). Writes nothing when a pointer is null or a size is not above 0.
void ResampleFrame(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* target, int targetWidth,
                   int targetHeight);

// Where a width x height source lands when centred on a white 256 x 360
// field, or the part of it kept when it is cropped to its middle: rows and
// columns from (sourceRow, sourceColumn) go to (outRow, outColumn).
struct CropWindow {
    int sourceColumn, outColumn, columns;
    int sourceRow, outRow, rows;
};
CropWindow CentreCropWindow(int width, int height);

}  // namespace livescan
