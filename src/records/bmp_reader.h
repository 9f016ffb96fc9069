// Reading BMP files as grey: 8-bit palette images (as the capture
// interface writes them) and 24-bit ones, either row order, uncompressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/grey_image.h"

namespace livescan::records {

Status DecodeBmp(const std::uint8_t* data, std::size_t size, GreyImage& out);

bool LooksLikeBmp(const std::uint8_t* data, std::size_t size);

}  // namespace livescan::records
