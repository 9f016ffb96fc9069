#include "records/bmp_reader.h"

#include <cstdlib>

namespace livescan::records {

namespace {

std::uint32_t Le(const std::uint8_t* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool LooksLikeBmp(const std::uint8_t* data, std::size_t size) {
    return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

Status DecodeBmp(const std::uint8_t* data, std::size_t size, GreyImage& out) {
    out = GreyImage{};
    if (!LooksLikeBmp(data, size) || size < 54) return Fail(Status::Malformed, "not a BMP file");
    const std::uint32_t offset = Le(data + 10, 4);
    const std::uint32_t infoSize = Le(data + 14, 4);
    if (infoSize < 40 || infoSize > size - 14)
        return Fail(Status::Malformed, "BMP: an information header of %u bytes", infoSize);
    const std::int32_t width = static_cast<std::int32_t>(Le(data + 18, 4));
    const std::int32_t rawHeight = static_cast<std::int32_t>(Le(data + 22, 4));
    const unsigned bits = Le(data + 28, 2);
    const unsigned compression = Le(data + 30, 4);
    const std::int32_t perMetre = static_cast<std::int32_t>(Le(data + 38, 4));
    if (rawHeight == INT32_MIN) return Fail(Status::Malformed, "BMP: a height of %d", rawHeight);
    const bool topDown = rawHeight < 0;
    const long long height = std::llabs(rawHeight);
    if (Status s = CheckDecodedSize("BMP", width, height); s != Status::Ok) return s;
    if (compression != 0 || (bits != 8 && bits != 24))
        return Fail(Status::Unsupported, "BMP of %u bits a pixel, compression %u (8 or 24 bits, uncompressed)", bits,
                    compression);
    std::uint8_t grey[256];
    if (bits == 8) {
        std::uint32_t colours = Le(data + 46, 4);
        if (colours == 0) colours = 256;
        const std::size_t palette = 14 + static_cast<std::size_t>(infoSize);
        if (colours > 256 || palette + colours * 4 > size)
            return Fail(Status::Malformed, "BMP: the palette runs past the file");
        for (std::uint32_t i = 0; i < 256; ++i) {
            if (i >= colours) {
                grey[i] = 0;
                continue;
            }
            const std::uint8_t* c = data + palette + i * 4;  // blue, green, red
            grey[i] = static_cast<std::uint8_t>((c[0] * 29 + c[1] * 150 + c[2] * 77 + 128) >> 8);
        }
    }
    const std::size_t stride = ((static_cast<std::size_t>(width) * bits / 8) + 3) / 4 * 4;
    if (offset > size || stride * static_cast<std::size_t>(height) > size - offset)
        return Fail(Status::Malformed, "BMP: the pixels run past the end of the file");
    out.width = width;
    out.height = static_cast<int>(height);
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (long long y = 0; y < height; ++y) {
        const std::uint8_t* row = data + offset + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y);
        std::uint8_t* to = out.pixels.data() + static_cast<std::size_t>(y) * width;
        for (std::int32_t x = 0; x < width; ++x) {
            if (bits == 8) {
                to[x] = grey[row[x]];
            } else {
                const std::uint8_t* c = row + 3 * x;
                to[x] = static_cast<std::uint8_t>((c[0] * 29 + c[1] * 150 + c[2] * 77 + 128) >> 8);
            }
        }
    }
    // The capture interface's fixed header states 19724 pixels per metre
    // for its 500-dpi images.
    out.ppi = perMetre == 19724 ? 500 : perMetre > 0 ? PpiFromPixelsPerMetre(perMetre) : 0;
    return Status::Ok;
}

}  // namespace livescan::records
