// Any bytes as an ANSI/NIST-ITL transaction: refused with a reason or read
// into fingers whose images have the sizes their Type-14 records give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image_api/status.h"
#include "records/nist_transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace livescan::records;
    livescan::image::ClearDetail();
    NistHeader header;
    std::vector<ViewOut> views;
    const Status s = ReadNistTransaction(data, size, header, views);
    if (s == Status::Ok) {
        if (views.empty()) std::abort();
        for (const ViewOut& v : views)
            if (v.image.pixels.size() != static_cast<std::size_t>(v.image.width) * v.image.height) std::abort();
    } else if (livescan::image::LastDetail()[0] == '\0' || !views.empty()) {
        std::abort();
    }
    return 0;
}
