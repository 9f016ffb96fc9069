#include "records/grey_image.h"

#include <cmath>

namespace livescan::records {

Status CheckView(const GreyView& view) {
    if (view.pixels == nullptr) return Fail(Status::Argument, "the image has no pixels");
    if (view.width < 1 || view.height < 1 || view.width > kMaxSide || view.height > kMaxSide)
        return Fail(Status::Argument, "an image of %d x %d pixels: each side must be 1 to %d", view.width, view.height,
                    kMaxSide);
    if (view.ppi < 0 || view.ppi > 100000) return Fail(Status::Argument, "a resolution of %d ppi", view.ppi);
    return Status::Ok;
}

Status CheckDecodedSize(const char* format, long long width, long long height) {
    if (width < 1 || height < 1)
        return Fail(Status::Malformed, "the %s image is %lld x %lld pixels", format, width, height);
    if (width > kMaxSide || height > kMaxSide)
        return Fail(Status::TooLarge, "the %s image is %lld x %lld pixels, above this library's limit of %d a side",
                    format, width, height, kMaxSide);
    return Status::Ok;
}

int PpiFromPixelsPerMetre(double perMetre) {
    if (!(perMetre > 0) || perMetre > 1e7) return 0;
    return static_cast<int>(std::floor(perMetre * 0.0254 + 0.5));
}

std::uint32_t PixelsPerMetreFromPpi(int ppi) {
    if (ppi <= 0) return 0;
    return static_cast<std::uint32_t>(std::floor(ppi / 0.0254 + 0.5));
}

}  // namespace livescan::records
