// PNG through libpng: 8-bit grey with the resolution in pHYs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/grey_image.h"

namespace livescan::records {

// 8-bit grey, pHYs in pixels per metre from the image's ppi (none for 0).
Status EncodePng(const GreyView& image, std::vector<std::uint8_t>& out);

// Any PNG libpng reads, as 8-bit grey; ppi from pHYs (metres), else 0.
Status DecodePng(const std::uint8_t* data, std::size_t size, GreyImage& out);

bool LooksLikePng(const std::uint8_t* data, std::size_t size);

}  // namespace livescan::records
