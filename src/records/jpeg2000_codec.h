// JPEG 2000 through OpenJPEG: a JP2 file with the resolution in its
// capture-resolution box, or a bare codestream; lossless (reversible 5/3)
// or lossy at a compression ratio (irreversible 9/7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/grey_image.h"

namespace livescan::records {

enum class Jpeg2000Form { File, Codestream };

// `ratio` 0: lossless; 2 to 200: lossy at about ratio:1.
Status EncodeJpeg2000(const GreyView& image, Jpeg2000Form form, int ratio, std::vector<std::uint8_t>& out);

// Either form, one component of 8 bits (or fewer, widened); ppi from the
// file's capture (else display) resolution box, 0 for a codestream.
Status DecodeJpeg2000(const std::uint8_t* data, std::size_t size, GreyImage& out);

bool LooksLikeJp2(const std::uint8_t* data, std::size_t size);
bool LooksLikeJ2k(const std::uint8_t* data, std::size_t size);

}  // namespace livescan::records
