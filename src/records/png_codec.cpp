#include "records/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace livescan::records {

namespace {

// libpng reports errors through a longjmp out of its own frames; only PODs
// live between setjmp and the calls that may jump (the buffers are owned
// outside).
struct PngMessage {
    char text[200] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {
}

struct WriteTarget {
    std::vector<std::uint8_t>* out;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
    target->out->insert(target->out->end(), data, data + length);
}

void FlushNothing(png_structp) {
}

struct ReadSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    if (length > source->size - source->at) png_error(png, "the PNG data ends early");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

}  // namespace

bool LooksLikePng(const std::uint8_t* data, std::size_t size) {
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

// The part of the encoding libpng may jump out of (see ReadPng).
static bool WritePng(png_structp png, png_infop info, const GreyView& image, WriteTarget* target, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, target, WriteBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const std::uint32_t perMetre = PixelsPerMetreFromPpi(image.ppi);
    if (perMetre > 0) png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_set_compression_level(png, 9);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

Status EncodePng(const GreyView& image, std::vector<std::uint8_t>& out) {
    if (Status s = CheckView(image); s != Status::Ok) return s;
    out.clear();
    PngMessage message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    if (png == nullptr) return Fail(Status::Memory, "libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(Status::Memory, "libpng could not start");
    }
    WriteTarget target{&out};
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.pixels + static_cast<std::size_t>(y) * image.width);
    const bool written = WritePng(png, info, image, &target, rows.data());
    png_destroy_write_struct(&png, &info);
    if (written) return Status::Ok;
    out.clear();
    return Fail(Status::Internal, "libpng: %s", message.text);
}

// The part of the decoding libpng may jump out of: every object it changes
// lives in the caller's frame, so none of its values is lost by the jump.
// Returns false after a jump; `refused` is then true when the image was
// refused for its size (the detail already set).
static bool ReadPng(png_structp png, png_infop info, ReadSource* source, GreyImage* out, std::vector<png_bytep>* rows,
                    bool* refused) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, ReadBytes);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (CheckDecodedSize("PNG", width, height) != Status::Ok) {
        *refused = true;
        png_longjmp(png, 1);
    }
    const int colour = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_PALETTE || (colour & PNG_COLOR_MASK_COLOR) != 0)
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != width) png_error(png, "the image does not reduce to one byte of grey a pixel");
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->pixels.resize(static_cast<std::size_t>(width) * height);
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = out->pixels.data() + static_cast<std::size_t>(y) * width;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER)
        out->ppi = PpiFromPixelsPerMetre(resX);
    return true;
}

Status DecodePng(const std::uint8_t* data, std::size_t size, GreyImage& out) {
    out = GreyImage{};
    if (!LooksLikePng(data, size)) return Fail(Status::Malformed, "not a PNG file (no PNG signature)");
    PngMessage message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    if (png == nullptr) return Fail(Status::Memory, "libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail(Status::Memory, "libpng could not start");
    }
    ReadSource source{data, size, 0};
    std::vector<png_bytep> rows;
    bool refused = false;
    const bool read = ReadPng(png, info, &source, &out, &rows, &refused);
    png_destroy_read_struct(&png, &info, nullptr);
    if (read) return Status::Ok;
    out = GreyImage{};
    if (refused) return Status::TooLarge;
    return Fail(Status::Malformed, "PNG: %s", message.text);
}

}  // namespace livescan::records
