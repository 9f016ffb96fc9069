// Writes the BMP files the library produces, for a known test pattern, so
// that an independent decoder (check_bmp.py) can read them back:
//   capture.bmp        fixed header + image + row reversal, as a capture does
//   encoded_256x360.bmp and encoded_10x7.bmp   from the whole-file encoder
// Pixel (x, y) of the pattern is (5x + 11y) mod 256.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/bmp.h"
#include "image/frame_ops.h"

namespace {

std::vector<std::uint8_t> Pattern(int width, int height) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image[y * width + x] = static_cast<std::uint8_t>(x * 5 + y * 11);
    return image;
}

bool Save(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bmp_samples DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    using namespace livescan;

    std::vector<std::uint8_t> capture(kBmpHeaderBytes + kOutputBytes);
    const std::vector<std::uint8_t> full = Pattern(kOutputWidth, kOutputHeight);
    const int header = WriteFixedBmpHeader(capture.data());
    std::copy(full.begin(), full.end(), capture.begin() + header);
    FlipVertical(capture.data() + header, kOutputWidth, kOutputHeight);
    if (!Save(dir + "/capture.bmp", capture.data(), capture.size())) return 1;

    struct Size {
        int w, h;
    };
    for (Size s : {Size{256, 360}, Size{10, 7}}) {
        const std::vector<std::uint8_t> image = Pattern(s.w, s.h);
        std::vector<std::uint8_t> file(kBmpHeaderBytes + image.size());
        std::int32_t size = 0;
        EncodeBmp(image.data(), s.w, s.h, file.data(), &size);
        const std::string name = dir + "/encoded_" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".bmp";
        if (!Save(name, file.data(), static_cast<std::size_t>(size))) return 1;
    }
    return 0;
}
