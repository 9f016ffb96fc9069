// What the records say of one finger image, beside its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/grey_image.h"

namespace livescan::records {

enum class Compression { Raw = 0, Png = 1, Jpeg2000 = 2, Wsq = 3, Jpeg2000Lossy = 4 };

constexpr int kQualityNone = -1;
constexpr int kQualityVendorPlaceholder = 0xFFFF;
constexpr int kQualityAlgorithmPlaceholder = 0x0001;

struct CaptureTime {
    int year = 0;  // 0: not given
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct ViewFields {
    int position = 0;
    int impression = 0;
    int viewNumber = 0;
    int quality = kQualityNone;
    int qualityVendor = 0;
    int qualityAlgorithm = 0;
    CaptureTime time;
    int deviceTechnology = 0;
    int deviceVendor = 0;
    int deviceType = 0;
};

struct ViewIn {
    ViewFields fields;
    GreyView image;
};

struct ViewOut {
    ViewFields fields;
    GreyImage image;
};

// Ok when the fields fit both records' ranges, else Argument naming view
// `index` (1-based) and the field.
Status CheckFields(const ViewFields& f, int index);

// The identifiers written with a score: the view's, else the placeholders.
int QualityVendor(const ViewFields& f);
int QualityAlgorithm(const ViewFields& f);

// The most pixels all the images of one record may decode to.
constexpr std::size_t kMaxRecordPixels = std::size_t{4} * 4096 * 4096;

// The image data of `view` in `compression` (`rate` as the records take
// it: WSQ hundredths of a bit per pixel, else a JPEG 2000 ratio; 0 for the
// default).
Status EncodeImageData(const GreyView& view, Compression compression, int rate, std::vector<std::uint8_t>& out);

// Decodes image `index` (1-based) of a record, named `kind` ("view"), of
// width x height as its header says, counting its pixels against the
// record's `pixels` so far (at most kMaxRecordPixels).
Status DecodeRecordImage(const std::uint8_t* data, std::size_t size, Compression compression, int width, int height,
                         int ppi, const char* kind, std::size_t index, std::size_t& pixels, GreyImage& out);

// Decodes image data of `compression` that the record says is width x
// height at `ppi`; the image must be of that size.
Status DecodeImageData(const std::uint8_t* data, std::size_t size, Compression compression, int width, int height,
                       int ppi, GreyImage& out, const char* where);

}  // namespace livescan::records
