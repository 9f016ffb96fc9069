#include "records/finger_view.h"

#include <cstdio>
#include <cstring>

#include "records/jpeg2000_codec.h"
#include "records/png_codec.h"
#include "records/wsq_codec.h"

namespace livescan::records {

namespace {

bool In(int v, int low, int high) {
    return v >= low && v <= high;
}

}  // namespace

Status CheckFields(const ViewFields& f, int index) {
    auto bad = [&](const char* field, int value) {
        return Fail(Status::Argument, "view %d: %s %d is out of range", index, field, value);
    };
    if (!In(f.position, 0, 255)) return bad("finger position", f.position);
    if (!In(f.impression, 0, 255)) return bad("impression type", f.impression);
    if (!In(f.viewNumber, 0, 255)) return bad("view number", f.viewNumber);
    if (f.quality != kQualityNone && !In(f.quality, 0, 100)) return bad("quality", f.quality);
    if (!In(f.qualityVendor, 0, 0xFFFF)) return bad("quality vendor", f.qualityVendor);
    if (!In(f.qualityAlgorithm, 0, 0xFFFF)) return bad("quality algorithm", f.qualityAlgorithm);
    const CaptureTime& t = f.time;
    if (t.year != 0) {
        if (!In(t.year, 1, 9999)) return bad("capture year", t.year);
        if (!In(t.month, 1, 12)) return bad("capture month", t.month);
        if (!In(t.day, 1, 31)) return bad("capture day", t.day);
        if (!In(t.hour, 0, 23)) return bad("capture hour", t.hour);
        if (!In(t.minute, 0, 59)) return bad("capture minute", t.minute);
        if (!In(t.second, 0, 59)) return bad("capture second", t.second);
        if (!In(t.millisecond, 0, 999)) return bad("capture millisecond", t.millisecond);
    }
    if (!In(f.deviceTechnology, 0, 255)) return bad("device technology", f.deviceTechnology);
    if (!In(f.deviceVendor, 0, 0xFFFF)) return bad("device vendor", f.deviceVendor);
    if (!In(f.deviceType, 0, 0xFFFF)) return bad("device type", f.deviceType);
    return Status::Ok;
}

int QualityVendor(const ViewFields& f) {
    return f.qualityVendor != 0 ? f.qualityVendor : kQualityVendorPlaceholder;
}

int QualityAlgorithm(const ViewFields& f) {
    return f.qualityAlgorithm != 0 ? f.qualityAlgorithm : kQualityAlgorithmPlaceholder;
}

Status EncodeImageData(const GreyView& view, Compression compression, int rate, std::vector<std::uint8_t>& out) {
    out.clear();
    if (Status s = CheckView(view); s != Status::Ok) return s;
    switch (compression) {
    case Compression::Raw:
        out.assign(view.pixels, view.pixels + static_cast<std::size_t>(view.width) * view.height);
        return Status::Ok;
    case Compression::Png: return EncodePng(view, out);
    case Compression::Jpeg2000: return EncodeJpeg2000(view, Jpeg2000Form::Codestream, 0, out);
    case Compression::Jpeg2000Lossy: return EncodeJpeg2000(view, Jpeg2000Form::Codestream, rate != 0 ? rate : 15, out);
    case Compression::Wsq: return EncodeWsq(view, rate != 0 ? rate : 75, nullptr, out);
    }
    return Fail(Status::Argument, "compression %d is not one of the records'", static_cast<int>(compression));
}

Status DecodeImageData(const std::uint8_t* data, std::size_t size, Compression compression, int width, int height,
                       int ppi, GreyImage& out, const char* where) {
    out = GreyImage{};
    Status s = Status::Ok;
    switch (compression) {
    case Compression::Raw:
        if (size != static_cast<std::size_t>(width) * height)
            return Fail(Status::Malformed, "%s: %zu bytes of raw pixels for an image of %d x %d", where, size, width,
                        height);
        out.width = width;
        out.height = height;
        out.pixels.assign(data, data + size);
        break;
    case Compression::Png: s = DecodePng(data, size, out); break;
    case Compression::Jpeg2000:
    case Compression::Jpeg2000Lossy: s = DecodeJpeg2000(data, size, out); break;
    case Compression::Wsq: s = DecodeWsq(data, size, out); break;
    }
    if (s != Status::Ok) {
        // Keep the codec's reason after the record's place.
        char reason[240];
        std::snprintf(reason, sizeof reason, "%s", image::LastDetail());
        return Fail(s == Status::TooLarge ? s : Status::Malformed, "%s: %s", where, reason);
    }
    if (out.width != width || out.height != height) {
        const int w = out.width, h = out.height;
        out = GreyImage{};
        return Fail(Status::Malformed, "%s: the image data is %d x %d pixels, its header says %d x %d", where, w, h,
                    width, height);
    }
    out.ppi = ppi;
    return Status::Ok;
}

Status DecodeRecordImage(const std::uint8_t* data, std::size_t size, Compression compression, int width, int height,
                         int ppi, const char* kind, std::size_t index, std::size_t& pixels, GreyImage& out) {
    if (width <= 0 || height <= 0)
        return Fail(Status::Malformed, "%s %zu is %d x %d pixels", kind, index, width, height);
    pixels += static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixels > kMaxRecordPixels)
        return Fail(Status::TooLarge, "the record's images hold more than %zu pixels", kMaxRecordPixels);
    char where[48];
    std::snprintf(where, sizeof where, "%s %zu", kind, index);
    return DecodeImageData(data, size, compression, width, height, ppi, out, where);
}

}  // namespace livescan::records
