#include "preview_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include <jpeglib.h>

namespace livescan::service {

namespace {

// A 5 x 7 font: each row's five pixels in the low bits, the leftmost in bit 4.
const std::map<char, std::array<std::uint8_t, 7>>& Font() {
    static const std::map<char, std::array<std::uint8_t, 7>> font = {
        {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
        {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
        {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
        {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
        {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
        {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
        {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
        {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
        {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
        {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
        {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
        {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
        {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
        {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
        {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
        {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
        {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
        {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
        {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    };
    return font;
}

constexpr int kScale = 2;  // each font pixel drawn 2 x 2
constexpr int kBand = 7 * kScale + 10;

struct Rgb {
    std::uint8_t r, g, b;
};

void Put(std::vector<std::uint8_t>& pixels, int width, int x, int y, Rgb colour) {
    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

void DrawText(std::vector<std::uint8_t>& pixels, int width, int height, int x0, int y0, const std::string& text,
              Rgb colour) {
    const auto& font = Font();
    int x = x0;
    for (char c : text) {
        const auto glyph = font.find(c);
        if (glyph != font.end()) {
            for (int row = 0; row < 7; ++row)
                for (int column = 0; column < 5; ++column) {
                    if ((glyph->second[row] & (0x10 >> column)) == 0) continue;
                    for (int dy = 0; dy < kScale; ++dy)
                        for (int dx = 0; dx < kScale; ++dx) {
                            const int px = x + column * kScale + dx;
                            const int py = y0 + row * kScale + dy;
                            if (px >= 0 && px < width && py >= 0 && py < height) Put(pixels, width, px, py, colour);
                        }
                }
        }
        x += 6 * kScale;
    }
}

Rgb QualityColour(int quality) {
    if (quality < 40) return {220, 60, 50};
    if (quality < 60) return {235, 170, 40};
    return {60, 190, 90};
}

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->escape, 1);
}

}  // namespace

std::vector<std::uint8_t> PreviewPixels(const Frame& frame, const std::string& label) {
    const int width = frame.width;
    const int height = frame.height;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
        pixels[3 * i] = pixels[3 * i + 1] = pixels[3 * i + 2] = frame.pixels[i];
    const int band = std::min(kBand, height);
    // The band darkens what lies under it, so the finger still shows.
    for (int y = 0; y < band; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(p[0] / 5);
        }
    const int quality = frame.quality;
    if (quality >= 0 && band >= 4) {
        const Rgb colour = QualityColour(quality);
        const int length = (width - 8) * std::min(quality, 100) / 100;
        for (int y = band - 4; y < band - 1; ++y)
            for (int x = 4; x < 4 + length; ++x) Put(pixels, width, x, y, colour);
        DrawText(pixels, width, height, 4, 3, std::to_string(quality), colour);
    }
    DrawText(pixels, width, height, 4 + 4 * 6 * kScale, 3, label, {240, 240, 240});
    return pixels;
}

bool PreviewJpeg(const Frame& frame, const std::string& label, int jpegQuality, std::vector<std::uint8_t>& jpeg,
                 std::string& error) {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height) {
        error = "a frame without its pixels";
        return false;
    }
    const std::vector<std::uint8_t> pixels = PreviewPixels(frame, label);
    jpeg_compress_struct info{};
    ErrorManager manager{};
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = OnError;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(manager.escape) != 0) {
        jpeg_destroy_compress(&info);
        std::free(out);
        error = std::string("JPEG: ") + manager.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(frame.width);
    info.image_height = static_cast<JDIMENSION>(frame.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, jpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[static_cast<std::size_t>(info.next_scanline) * frame.width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg.assign(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return true;
}

}  // namespace livescan::service
