#include "image_library_forms.h"

#include "livescan_image.h"

namespace livescan::service {

namespace {

// Takes the library's block into `bytes`, or its reason into `error`.
bool Take(int status, unsigned char* data, int size, std::vector<std::uint8_t>& bytes, std::string& error) {
    if (status == LSI_OK && (data == nullptr || size <= 0)) status = LSI_ERR_INTERNAL;
    if (status != LSI_OK) {
        error = std::string(LSI_StatusText(status)) + ": " + LSI_LastErrorDetail();
        LSI_Free(data);
        return false;
    }
    bytes.assign(data, data + size);
    LSI_Free(data);
    return true;
}

int Compression(const std::string& name) {
    if (name == "jp2") return LSI_COMPRESSION_JPEG2000;
    if (name == "jp2-lossy") return LSI_COMPRESSION_JPEG2000_LOSSY;
    if (name == "png") return LSI_COMPRESSION_PNG;
    if (name == "raw") return LSI_COMPRESSION_RAW;
    return LSI_COMPRESSION_WSQ;
}

}  // namespace

bool ImageLibraryForms::Encode(const Frame& frame, ImageForm form, const RecordOptions& options,
                               std::vector<std::uint8_t>& bytes, std::string& error) {
    if (frame.pixels.size() != static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) ||
        frame.pixels.empty()) {
        error = "no image to encode";
        return false;
    }
    LSI_Image image{};
    image.pixels = const_cast<unsigned char*>(frame.pixels.data());
    image.width = frame.width;
    image.height = frame.height;
    image.ppi = frame.ppi > 0 ? frame.ppi : 500;
    unsigned char* data = nullptr;
    int size = 0;
    int status = LSI_ERR_INTERNAL;
    switch (form) {
    case ImageForm::Png: status = LSI_EncodePng(&image, &data, &size); break;
    case ImageForm::Wsq: status = LSI_EncodeWsq(&image, options.wsqBitrate, nullptr, &data, &size); break;
    case ImageForm::Jpeg2000: status = LSI_EncodeJpeg2000(&image, 0, 0, &data, &size); break;
    case ImageForm::IsoRecord: {
        LSI_FingerView view{};
        view.image = image;
        view.position = options.position;
        view.impression = 0;  // live-scan plain
        view.quality = frame.quality >= 0 && frame.quality <= 100 ? frame.quality : LSI_QUALITY_NONE;
        view.year = options.year;
        view.month = options.month;
        view.day = options.day;
        view.hour = options.hour;
        view.minute = options.minute;
        view.second = options.second;
        view.millisecond = options.millisecond;
        LSI_IsoRecord record{};
        record.edition = options.edition;
        record.compression = Compression(options.compression);
        record.rate = options.compression == "wsq" ? options.wsqBitrate : 0;
        record.viewCount = 1;
        record.views = &view;
        status = LSI_WriteIsoRecord(&record, &data, &size);
        break;
    }
    }
    // The block and its size are read only once the call has set them.
    return Take(status, data, size, bytes, error);
}

}  // namespace livescan::service
