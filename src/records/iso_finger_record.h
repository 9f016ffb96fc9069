// ISO/IEC 19794-4 finger image records, the 2005 edition ("FIR\0" "010\0",
// a 32-byte general header and a 14-byte header per view) and the 2011
// edition ("FIR\0" "020\0", a 16-byte general header and representations
// with capture time, device and quality blocks). Integers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/finger_view.h"

namespace livescan::records {

struct IsoRecordHeader {
    int edition = 2011;  // 2005 or 2011
    Compression compression = Compression::Raw;
    int rate = 0;              // as EncodeImageData takes it
    int captureDeviceId = 0;   // 2005
    int acquisitionLevel = 0;  // 2005; 0 writes 31
};

Status WriteIsoRecord(const IsoRecordHeader& header, const std::vector<ViewIn>& views, std::vector<std::uint8_t>& out);

// Refuses a malformed record with Malformed and the reason: wrong magic or
// length, unknown version, a view or representation running past the
// record or its image data past the view, counts that disagree with the
// views, image data that does not decode to the size its header gives.
Status ReadIsoRecord(const std::uint8_t* data, std::size_t size, IsoRecordHeader& header, std::vector<ViewOut>& views);

bool LooksLikeIsoRecord(const std::uint8_t* data, std::size_t size);

}  // namespace livescan::records
