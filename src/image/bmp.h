// The BMP forms of an image: 8-bit grey, uncompressed, rows bottom first.
#pragma once

#include <cstdint>

namespace livescan {

constexpr int kBmpHeaderBytes = 1078;  // file header, information header, palette

// Writes the fixed header and palette of a 256 x 360 file (93238 bytes,
// 19724 pixels per metre) at `buffer`. Returns 1078, or 0 for a null buffer.
int WriteFixedBmpHeader(std::uint8_t* buffer);

// Writes a whole BMP file of `source` (width x height, row 0 at the top) to
// `destination`: width and height rounded down to multiples of 4, rows
// bottom first, 19685 pixels per metre. Stores the file size in
// `fileSize`. Arguments are not tested.
void EncodeBmp(const std::uint8_t* source, int width, int height, std::uint8_t* destination, std::int32_t* fileSize);

}  // namespace livescan
