// The forms a captured image is returned in: PNG, WSQ, JPEG 2000 and an
// ISO/IEC 19794-4 finger image record. The service makes them through the
// image library (image_library_forms.cpp); the tests through a double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_port.h"
#include "utc_time.h"

namespace livescan::service {

enum class ImageForm { Png, Wsq, Jpeg2000, IsoRecord };

// The name in requests and answers ("png", "wsq", "jp2", "iso"), and back.
const char* FormName(ImageForm form);
bool FormFromName(const std::string& name, ImageForm& form);
const char* FormMediaType(ImageForm form);

struct RecordOptions {
    int edition = 2011;       // 2005 or 2011
    std::string compression;  // inside the record: "wsq" (default), "jp2" (lossless), "jp2-lossy", "png", "raw"
    int position = 0;         // finger position, 0 unknown .. 10
    int wsqBitrate = 0;       // hundredths of a bit per pixel; 0: the library's default (0.75)
    // The capture's time, UTC; year 0: not given.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The record's capture time.
void StampCaptureTime(RecordOptions& options, const UtcTime& when);

class ImageForms {
public:
    virtual ~ImageForms() = default;
    // False with `error` when the form cannot be made.
    virtual bool Encode(const Frame& frame, ImageForm form, const RecordOptions& options,
                        std::vector<std::uint8_t>& bytes, std::string& error) = 0;
};

}  // namespace livescan::service
