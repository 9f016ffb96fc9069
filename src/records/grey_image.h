// The codecs' own image value: 8-bit grey pixels, rows top first, and the
// resolution in pixels per inch (0 when the source gave none).
#pragma once

#include <cstdint>
#include <vector>

#include "image_api/status.h"

namespace livescan::records {

using image::Fail;
using image::Status;

struct GreyImage {
    int width = 0;
    int height = 0;
    int ppi = 0;
    std::vector<std::uint8_t> pixels;  // width * height
};

// A view of pixels the caller owns.
struct GreyView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int ppi = 0;
};

// The largest side any codec accepts or produces.
constexpr int kMaxSide = 4096;

// Ok when `view` has pixels and sides of 1 to kMaxSide, else Argument with
// the reason.
Status CheckView(const GreyView& view);

// Ok when decoded sides are 1 to kMaxSide, else TooLarge (or Malformed for
// a zero side) with the reason, naming `format`.
Status CheckDecodedSize(const char* format, long long width, long long height);

// Pixels per inch from pixels per metre, rounded; 0 for 0.
int PpiFromPixelsPerMetre(double perMetre);
// Pixels per metre from pixels per inch, rounded: 500 gives 19685.
std::uint32_t PixelsPerMetreFromPpi(int ppi);

}  // namespace livescan::records
