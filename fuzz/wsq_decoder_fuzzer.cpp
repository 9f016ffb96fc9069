// Any bytes as a WSQ file: the decoder refuses or decodes within the
// library's limits, never reads or allocates past them, and a refusal says
// why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image_api/status.h"
#include "records/wsq_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace livescan::records;
    livescan::image::ClearDetail();
    GreyImage image;
    WsqInfo info;
    const Status s = DecodeWsq(data, size, image, &info);
    if (s == Status::Ok) {
        if (image.width < kWsqMinSide || image.height < kWsqMinSide || image.width > kMaxSide ||
            image.height > kMaxSide || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
            std::abort();
    } else if (livescan::image::LastDetail()[0] == '\0' || !image.pixels.empty()) {
        std::abort();
    }
    return 0;
}
