// Any bytes as an ISO/IEC 19794-4 record of either edition: refused with a
// reason or read into views whose images have the sizes their headers give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image_api/status.h"
#include "records/iso_finger_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace livescan::records;
    livescan::image::ClearDetail();
    IsoRecordHeader header;
    std::vector<ViewOut> views;
    const Status s = ReadIsoRecord(data, size, header, views);
    if (s == Status::Ok) {
        if (views.empty() || (header.edition != 2005 && header.edition != 2011)) std::abort();
        for (const ViewOut& v : views)
            if (v.image.pixels.size() != static_cast<std::size_t>(v.image.width) * v.image.height || v.image.ppi <= 0)
                std::abort();
    } else if (livescan::image::LastDetail()[0] == '\0' || !views.empty()) {
        std::abort();
    }
    return 0;
}
