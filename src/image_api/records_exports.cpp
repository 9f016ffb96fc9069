// The image library's codec and record exports: each checks its arguments,
// calls src/records and hands the result over in malloc'd memory. None lets
// an exception out.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "image_api/status.h"
#include "livescan_image.h"
#include "records/bmp_reader.h"
#include "records/iso_finger_record.h"
#include "records/jpeg2000_codec.h"
#include "records/nist_transaction.h"
#include "records/png_codec.h"
#include "records/wsq_codec.h"

namespace livescan::image {

namespace {

using records::GreyImage;
using records::GreyView;

int Code(Status s) {
    return static_cast<int>(s);
}

// Runs `body`, turning an escaping exception into a status.
template <typename Body>
int Guard(Body body) {
    ClearDetail();
    try {
        return Code(body());
    } catch (const std::bad_alloc&) {
        return Code(Fail(Status::Memory, "out of memory"));
    } catch (...) {
        return Code(Fail(Status::Internal, "unexpected failure"));
    }
}

Status CheckOutput(unsigned char** data, int* size) {
    if (data == nullptr || size == nullptr) return Fail(Status::Argument, "a null output pointer");
    *data = nullptr;
    *size = 0;
    return Status::Ok;
}

Status CheckInput(const unsigned char* data, int size) {
    if (data == nullptr || size <= 0) return Fail(Status::Argument, "no input bytes (null or a size of %d)", size);
    return Status::Ok;
}

Status GiveBytes(const std::vector<std::uint8_t>& bytes, unsigned char** data, int* size) {
    if (bytes.size() > 0x7FFFFFFF) return Fail(Status::TooLarge, "the result is %zu bytes", bytes.size());
    auto* block = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (block == nullptr) return Fail(Status::Memory, "%zu bytes could not be had", bytes.size());
    if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    *data = block;
    *size = static_cast<int>(bytes.size());
    return Status::Ok;
}

// The image record's pixels handed over; the record left empty on failure.
Status GiveImage(const GreyImage& image, LSI_Image* out) {
    auto* pixels = static_cast<unsigned char*>(std::malloc(image.pixels.size()));
    if (pixels == nullptr) return Fail(Status::Memory, "%zu bytes could not be had", image.pixels.size());
    std::memcpy(pixels, image.pixels.data(), image.pixels.size());
    out->pixels = pixels;
    out->width = image.width;
    out->height = image.height;
    out->ppi = image.ppi;
    return Status::Ok;
}

Status ViewOf(const LSI_Image* image, GreyView& view) {
    if (image == nullptr) return Fail(Status::Argument, "a null image");
    view = GreyView{image->pixels, image->width, image->height, image->ppi};
    return records::CheckView(view);
}

template <typename Decoder>
int Decode(const unsigned char* data, int size, LSI_Image* image, Decoder decode) {
    return Guard([&] {
        if (image == nullptr) return Fail(Status::Argument, "a null image");
        *image = LSI_Image{};
        if (Status s = CheckInput(data, size); s != Status::Ok) return s;
        GreyImage out;
        if (Status s = decode(data, static_cast<std::size_t>(size), out); s != Status::Ok) return s;
        return GiveImage(out, image);
    });
}

records::Compression CompressionOf(int c) {
    return static_cast<records::Compression>(c);
}

bool KnownCompression(int c) {
    return c >= LSI_COMPRESSION_RAW && c <= LSI_COMPRESSION_JPEG2000_LOSSY;
}

Status FieldsOf(const LSI_FingerView& v, records::ViewIn& in) {
    in.fields.position = v.position;
    in.fields.impression = v.impression;
    in.fields.viewNumber = v.viewNumber;
    in.fields.quality = v.quality;
    in.fields.qualityVendor = v.qualityVendor;
    in.fields.qualityAlgorithm = v.qualityAlgorithm;
    in.fields.time = {v.year, v.month, v.day, v.hour, v.minute, v.second, v.millisecond};
    in.fields.deviceTechnology = v.deviceTechnology;
    in.fields.deviceVendor = v.deviceVendor;
    in.fields.deviceType = v.deviceType;
    return ViewOf(&v.image, in.image);
}

Status ViewsOf(const LSI_FingerView* views, int count, std::vector<records::ViewIn>& out) {
    if (views == nullptr || count < 1) return Fail(Status::Argument, "no views (null or a count of %d)", count);
    // No record holds more (ISO: 255, ANSI/NIST-ITL: 99): refused before anything is allocated for them.
    if (count > 255) return Fail(Status::Argument, "%d views: a record holds at most 255", count);
    out.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (Status s = FieldsOf(views[i], out[static_cast<std::size_t>(i)]); s != Status::Ok) return s;
    return Status::Ok;
}

void FieldsTo(const records::ViewFields& f, LSI_FingerView& v) {
    v.position = f.position;
    v.impression = f.impression;
    v.viewNumber = f.viewNumber;
    v.quality = f.quality;
    v.qualityVendor = f.qualityVendor;
    v.qualityAlgorithm = f.qualityAlgorithm;
    v.year = f.time.year;
    v.month = f.time.month;
    v.day = f.time.day;
    v.hour = f.time.hour;
    v.minute = f.time.minute;
    v.second = f.time.second;
    v.millisecond = f.time.millisecond;
    v.deviceTechnology = f.deviceTechnology;
    v.deviceVendor = f.deviceVendor;
    v.deviceType = f.deviceType;
}

// A calloc'd array of views with their pixels handed over; null when the
// memory could not be had (everything given back).
LSI_FingerView* GiveViews(const std::vector<records::ViewOut>& views) {
    auto* out = static_cast<LSI_FingerView*>(std::calloc(views.size(), sizeof(LSI_FingerView)));
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < views.size(); ++i) {
        FieldsTo(views[i].fields, out[i]);
        if (GiveImage(views[i].image, &out[i].image) != Status::Ok) {
            for (std::size_t j = 0; j < i; ++j) std::free(out[j].image.pixels);
            std::free(out);
            return nullptr;
        }
    }
    return out;
}

void FreeViews(LSI_FingerView* views, int count) {
    if (views == nullptr) return;
    for (int i = 0; i < count; ++i) std::free(views[i].image.pixels);
    std::free(views);
}

// Copies `text` into a fixed field, or fails when it does not fit.
Status CopyText(const std::string& text, char* field, std::size_t capacity, const char* name) {
    if (text.size() >= capacity)
        return Fail(Status::Malformed, "%s of %zu characters is longer than the %zu this library keeps", name,
                    text.size(), capacity - 1);
    std::memcpy(field, text.c_str(), text.size() + 1);
    return Status::Ok;
}

// A fixed text field as a string, or fails when it holds no terminator.
Status TextOf(const char* field, std::size_t capacity, const char* name, std::string& out) {
    const void* end = std::memchr(field, '\0', capacity);
    if (end == nullptr) return Fail(Status::Argument, "%s is not terminated within its %zu bytes", name, capacity);
    out.assign(field, static_cast<const char*>(end));
    return Status::Ok;
}

std::string TodayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    return text;
}

}  // namespace

}  // namespace livescan::image

using namespace livescan::image;
namespace rec = livescan::records;

extern "C" {

int LSI_API LSI_EncodePng(const LSI_Image* image, unsigned char** data, int* size) {
    return Guard([&] {
        if (Status s = CheckOutput(data, size); s != Status::Ok) return s;
        GreyView view;
        if (Status s = ViewOf(image, view); s != Status::Ok) return s;
        std::vector<std::uint8_t> out;
        if (Status s = rec::EncodePng(view, out); s != Status::Ok) return s;
        return GiveBytes(out, data, size);
    });
}

int LSI_API LSI_DecodePng(const unsigned char* data, int size, LSI_Image* image) {
    return Decode(data, size, image,
                  [](const std::uint8_t* d, std::size_t n, GreyImage& out) { return rec::DecodePng(d, n, out); });
}

int LSI_API LSI_EncodeJpeg2000(const LSI_Image* image, int codestream, int ratio, unsigned char** data, int* size) {
    return Guard([&] {
        if (Status s = CheckOutput(data, size); s != Status::Ok) return s;
        if (codestream != 0 && codestream != 1) return Fail(Status::Argument, "codestream is %d: 0 or 1", codestream);
        GreyView view;
        if (Status s = ViewOf(image, view); s != Status::Ok) return s;
        std::vector<std::uint8_t> out;
        const auto form = codestream ? rec::Jpeg2000Form::Codestream : rec::Jpeg2000Form::File;
        if (Status s = rec::EncodeJpeg2000(view, form, ratio, out); s != Status::Ok) return s;
        return GiveBytes(out, data, size);
    });
}

int LSI_API LSI_DecodeJpeg2000(const unsigned char* data, int size, LSI_Image* image) {
    return Decode(data, size, image,
                  [](const std::uint8_t* d, std::size_t n, GreyImage& out) { return rec::DecodeJpeg2000(d, n, out); });
}

int LSI_API LSI_EncodeWsq(const LSI_Image* image, int bitrate, const char* comment, unsigned char** data, int* size) {
    return Guard([&] {
        if (Status s = CheckOutput(data, size); s != Status::Ok) return s;
        GreyView view;
        if (Status s = ViewOf(image, view); s != Status::Ok) return s;
        std::vector<std::uint8_t> out;
        if (Status s = rec::EncodeWsq(view, bitrate != 0 ? bitrate : LSI_WSQ_BITRATE, comment, out); s != Status::Ok)
            return s;
        return GiveBytes(out, data, size);
    });
}

int LSI_API LSI_DecodeWsq(const unsigned char* data, int size, LSI_Image* image) {
    return Decode(data, size, image,
                  [](const std::uint8_t* d, std::size_t n, GreyImage& out) { return rec::DecodeWsq(d, n, out); });
}

int LSI_API LSI_DecodeImage(const unsigned char* data, int size, LSI_Image* image, int* format) {
    if (format != nullptr) *format = 0;
    return Decode(data, size, image, [&](const std::uint8_t* d, std::size_t n, GreyImage& out) {
        int kind = 0;
        Status s;
        if (rec::LooksLikePng(d, n)) {
            kind = LSI_FORMAT_PNG;
            s = rec::DecodePng(d, n, out);
        } else if (rec::LooksLikeJp2(d, n) || rec::LooksLikeJ2k(d, n)) {
            kind = rec::LooksLikeJp2(d, n) ? LSI_FORMAT_JP2 : LSI_FORMAT_J2K;
            s = rec::DecodeJpeg2000(d, n, out);
        } else if (rec::LooksLikeWsq(d, n)) {
            kind = LSI_FORMAT_WSQ;
            s = rec::DecodeWsq(d, n, out);
        } else if (rec::LooksLikeBmp(d, n)) {
            kind = LSI_FORMAT_BMP;
            s = rec::DecodeBmp(d, n, out);
        } else {
            return Fail(Status::Unsupported, "not an image this library reads (BMP, PNG, JPEG 2000 or WSQ)");
        }
        if (s == Status::Ok && format != nullptr) *format = kind;
        return s;
    });
}

int LSI_API LSI_WriteIsoRecord(const LSI_IsoRecord* record, unsigned char** data, int* size) {
    return Guard([&] {
        if (Status s = CheckOutput(data, size); s != Status::Ok) return s;
        if (record == nullptr) return Fail(Status::Argument, "a null record");
        if (!KnownCompression(record->compression))
            return Fail(Status::Argument, "compression %d is not an LSI_COMPRESSION_ value", record->compression);
        rec::IsoRecordHeader header;
        header.edition = record->edition;
        header.compression = CompressionOf(record->compression);
        header.rate = record->rate;
        header.captureDeviceId = record->captureDeviceId;
        header.acquisitionLevel = record->acquisitionLevel;
        std::vector<rec::ViewIn> views;
        if (Status s = ViewsOf(record->views, record->viewCount, views); s != Status::Ok) return s;
        std::vector<std::uint8_t> out;
        if (Status s = rec::WriteIsoRecord(header, views, out); s != Status::Ok) return s;
        return GiveBytes(out, data, size);
    });
}

int LSI_API LSI_ReadIsoRecord(const unsigned char* data, int size, LSI_IsoRecord** record) {
    return Guard([&] {
        if (record == nullptr) return Fail(Status::Argument, "a null record pointer");
        *record = nullptr;
        if (Status s = CheckInput(data, size); s != Status::Ok) return s;
        rec::IsoRecordHeader header;
        std::vector<rec::ViewOut> views;
        if (Status s = rec::ReadIsoRecord(data, static_cast<std::size_t>(size), header, views); s != Status::Ok)
            return s;
        auto* out = static_cast<LSI_IsoRecord*>(std::calloc(1, sizeof(LSI_IsoRecord)));
        if (out == nullptr) return Fail(Status::Memory, "out of memory");
        out->views = GiveViews(views);
        if (out->views == nullptr) {
            std::free(out);
            return Fail(Status::Memory, "out of memory");
        }
        out->edition = header.edition;
        out->compression = static_cast<int>(header.compression);
        out->rate = header.rate;
        out->captureDeviceId = header.captureDeviceId;
        out->acquisitionLevel = header.acquisitionLevel;
        out->viewCount = static_cast<int>(views.size());
        *record = out;
        return Status::Ok;
    });
}

void LSI_API LSI_FreeIsoRecord(LSI_IsoRecord* record) {
    if (record == nullptr) return;
    FreeViews(record->views, record->viewCount);
    std::free(record);
}

int LSI_API LSI_WriteNistTransaction(const LSI_NistTransaction* t, unsigned char** data, int* size) {
    return Guard([&] {
        if (Status s = CheckOutput(data, size); s != Status::Ok) return s;
        if (t == nullptr) return Fail(Status::Argument, "a null transaction");
        if (!KnownCompression(t->compression))
            return Fail(Status::Argument, "compression %d is not an LSI_COMPRESSION_ value", t->compression);
        rec::NistHeader header;
        const struct {
            const char* field;
            std::size_t capacity;
            const char* name;
            std::string* to;
        } texts[] = {
            {t->transactionType, sizeof t->transactionType, "the transaction type", &header.transactionType},
            {t->date, sizeof t->date, "the date", &header.date},
            {t->destinationAgency, sizeof t->destinationAgency, "the destination agency", &header.destinationAgency},
            {t->originatingAgency, sizeof t->originatingAgency, "the originating agency", &header.originatingAgency},
            {t->controlNumber, sizeof t->controlNumber, "the control number", &header.controlNumber},
            {t->sourceAgency, sizeof t->sourceAgency, "the source agency", &header.sourceAgency},
        };
        for (const auto& text : texts)
            if (Status s = TextOf(text.field, text.capacity, text.name, *text.to); s != Status::Ok) return s;
        header.compression = CompressionOf(t->compression);
        header.rate = t->rate;
        std::vector<rec::ViewIn> views;
        if (Status s = ViewsOf(t->fingers, t->fingerCount, views); s != Status::Ok) return s;
        std::vector<std::uint8_t> out;
        if (Status s = rec::WriteNistTransaction(header, views, TodayUtc(), out); s != Status::Ok) return s;
        return GiveBytes(out, data, size);
    });
}

int LSI_API LSI_ReadNistTransaction(const unsigned char* data, int size, LSI_NistTransaction** transaction) {
    return Guard([&] {
        if (transaction == nullptr) return Fail(Status::Argument, "a null transaction pointer");
        *transaction = nullptr;
        if (Status s = CheckInput(data, size); s != Status::Ok) return s;
        rec::NistHeader header;
        std::vector<rec::ViewOut> views;
        if (Status s = rec::ReadNistTransaction(data, static_cast<std::size_t>(size), header, views); s != Status::Ok)
            return s;
        auto* out = static_cast<LSI_NistTransaction*>(std::calloc(1, sizeof(LSI_NistTransaction)));
        if (out == nullptr) return Fail(Status::Memory, "out of memory");
        const struct {
            const std::string& text;
            char* field;
            std::size_t capacity;
            const char* name;
        } texts[] = {
            {header.transactionType, out->transactionType, sizeof out->transactionType, "1.004 TOT"},
            {header.date, out->date, sizeof out->date, "1.005 DAT"},
            {header.destinationAgency, out->destinationAgency, sizeof out->destinationAgency, "1.007 DAI"},
            {header.originatingAgency, out->originatingAgency, sizeof out->originatingAgency, "1.008 ORI"},
            {header.controlNumber, out->controlNumber, sizeof out->controlNumber, "1.009 TCN"},
            {header.sourceAgency, out->sourceAgency, sizeof out->sourceAgency, "14.004 SRC"},
        };
        for (const auto& text : texts) {
            if (Status s = CopyText(text.text, text.field, text.capacity, text.name); s != Status::Ok) {
                std::free(out);
                return s;
            }
        }
        out->fingers = GiveViews(views);
        if (out->fingers == nullptr) {
            std::free(out);
            return Fail(Status::Memory, "out of memory");
        }
        out->compression = static_cast<int>(header.compression);
        out->rate = header.rate;
        out->fingerCount = static_cast<int>(views.size());
        *transaction = out;
        return Status::Ok;
    });
}

void LSI_API LSI_FreeNistTransaction(LSI_NistTransaction* transaction) {
    if (transaction == nullptr) return;
    FreeViews(transaction->fingers, transaction->fingerCount);
    std::free(transaction);
}

}  // extern "C"
