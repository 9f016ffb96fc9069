#include "grey_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quality_tool {

namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool ReadAll(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > (64u << 20)) {
            std::fclose(f);
            error = path + " is larger than 64 MiB";
            return false;
        }
    }
    std::fclose(f);
    return true;
}

bool DecodeBmp(const std::vector<std::uint8_t>& b, const std::string& path, GreyFile& out, std::string& error) {
    auto bad = [&](const char* what) {
        error = path + ": " + what;
        return false;
    };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return bad("not a BMP file");
    const std::uint32_t offset = U32(b, 10), info = U32(b, 14);
    const auto width = static_cast<std::int32_t>(U32(b, 18)), height = static_cast<std::int32_t>(U32(b, 22));
    const int bits = b[28] | b[29] << 8;
    if (info < 40 || U32(b, 30) != 0 || bits != 8) return bad("only uncompressed 8-bit BMP files are read");
    if (width <= 0 || width > 16384 || height == 0 || height < -16384 || height > 16384)
        return bad("its size is out of range");
    const int rows = height < 0 ? -height : height;
    std::uint32_t colours = U32(b, 46);
    if (colours == 0 || colours > 256) colours = 256;
    const std::size_t palette = 14 + static_cast<std::size_t>(info);
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~static_cast<std::size_t>(3);
    if (palette + 4 * static_cast<std::size_t>(colours) > b.size() || offset > b.size() ||
        stride * rows > b.size() - offset)
        return bad("the file is cut short");
    std::uint8_t grey[256] = {};
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::uint8_t* c = &b[palette + 4 * i];  // blue, green, red
        grey[i] = static_cast<std::uint8_t>((c[0] * 114 + c[1] * 587 + c[2] * 299 + 500) / 1000);
    }
    out.width = width;
    out.height = rows;
    out.pixels.resize(static_cast<std::size_t>(width) * rows);
    for (int y = 0; y < rows; ++y) {
        const std::size_t from = offset + stride * static_cast<std::size_t>(height < 0 ? y : rows - 1 - y);
        for (int x = 0; x < width; ++x) out.pixels[static_cast<std::size_t>(y) * width + x] = grey[b[from + x]];
    }
    // Pixels per metre to per inch.
    const std::uint32_t perMetre = U32(b, 38);
    out.ppi = static_cast<int>((static_cast<double>(perMetre) * 0.0254) + 0.5);
    return true;
}

}  // namespace

bool ReadGreyFile(const std::string& path, int rawWidth, int rawHeight, GreyFile& out, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!ReadAll(path, bytes, error)) return false;
    if (rawWidth > 0 && rawHeight > 0) {
        const std::size_t size = static_cast<std::size_t>(rawWidth) * rawHeight;
        if (bytes.size() != size) {
            error = path + " holds " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(rawWidth) +
                    " x " + std::to_string(rawHeight);
            return false;
        }
        out.pixels = std::move(bytes);
        out.width = rawWidth;
        out.height = rawHeight;
        out.ppi = 0;
        return true;
    }
    return DecodeBmp(bytes, path, out, error);
}

}  // namespace quality_tool
