// The two BMP writers: the capture's fixed header and the whole-file encoder.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "image/bmp.h"
#include "image/frame_ops.h"

namespace livescan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The top byte is cast before the shift: as a plain int, a value of 0x80 or more would be moved
// into the sign bit.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t Le16(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8;
}

// Steps of 5 per column and 11 per row, modulo 256, so an image moved by one row or column does
// not compare equal.
Bytes Pattern(int width, int height) {
    Bytes image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image[y * width + x] = static_cast<std::uint8_t>(x * 5 + y * 11);
    return image;
}

struct HeaderFields {
    std::uint32_t fileSize, width, height, pixelBytes, pixelsPerMetre;
};

// Checks every header field and the whole palette; only the values in HeaderFields vary between
// the writers. The pixels start at 14 + 40 + 256 * 4 = 1078.
void ExpectHeader(const Bytes& file, const HeaderFields& f) {
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), f.fileSize);
    EXPECT_EQ(Le32(file, 6), 0u);  // both reserved words
    EXPECT_EQ(Le32(file, 10), 1078u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), f.width);
    EXPECT_EQ(Le32(file, 22), f.height);
    EXPECT_EQ(Le16(file, 26), 1u);
    EXPECT_EQ(Le16(file, 28), 8u);
    EXPECT_EQ(Le32(file, 30), 0u);
    EXPECT_EQ(Le32(file, 34), f.pixelBytes);
    EXPECT_EQ(Le32(file, 38), f.pixelsPerMetre);
    EXPECT_EQ(Le32(file, 42), f.pixelsPerMetre);
    EXPECT_EQ(Le32(file, 46), 0u);
    EXPECT_EQ(Le32(file, 50), 0u);
    for (int i = 0; i < 256; ++i) {
        // Grey entries: blue, green and red all equal the index and the fourth byte is 0, so entry
        // 2 reads 0x00020202.
        ASSERT_EQ(Le32(file, 54 + 4 * i), static_cast<std::uint32_t>(i * 0x010101)) << "palette entry " << i;
    }
}

TEST(BmpTest, FixedHeaderForTheCapture) {
    // 1078 bytes of header and palette plus 256 x 360 pixels. The 0xEE filling shows whether the
    // writer touches the pixel area.
    Bytes file(93238, 0xEE);
    EXPECT_EQ(WriteFixedBmpHeader(file.data()), 1078);
    ExpectHeader(file, {93238, 256, 360, 92160, 19724});
    EXPECT_EQ(file[1078], 0xEE);  // the pixels are the caller's
    EXPECT_EQ(WriteFixedBmpHeader(nullptr), 0);
}

TEST(BmpTest, FixedHeaderWithFlippedImageIsTheEncodersFileButForTheResolution) {
    const Bytes image = Pattern(256, 360);
    Bytes captured(93238);
    WriteFixedBmpHeader(captured.data());
    std::copy(image.begin(), image.end(), captured.begin() + 1078);
    // BMP rows run from the bottom up. The fixed header's caller has to turn the image itself,
    // while EncodeBmp does so as it writes.
    FlipVertical(captured.data() + 1078, 256, 360);

    Bytes encoded(93238 + 16, 0xEE);
    std::int32_t size = -1;
    EncodeBmp(image.data(), 256, 360, encoded.data(), &size);
    EXPECT_EQ(size, 93238);
    ExpectHeader(encoded, {93238, 256, 360, 92160, 19685});
    EXPECT_EQ(encoded[93238], 0xEE);  // nothing past the file

    // Row 359 first, row 0 last.
    EXPECT_TRUE(std::equal(image.end() - 256, image.end(), encoded.begin() + 1078));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 256, encoded.begin() + 93238 - 256));
    // Both resolution fields are copied over, as 19724 against 19685 (500 dpi in pixels per metre)
    // is the one expected difference. After that the files must agree in every byte.
    for (std::size_t at : {38, 42}) std::copy(captured.begin() + at, captured.begin() + at + 4, encoded.begin() + at);
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), encoded.begin()));
}

TEST(BmpTest, EncoderDropsTheColumnsAndTopRowsBeyondMultiplesOfFour) {
    const Bytes image = Pattern(10, 7);
    Bytes file(1110 + 8, 0xEE);
    std::int32_t size = -1;
    EncodeBmp(image.data(), 10, 7, file.data(), &size);
    EXPECT_EQ(size, 1110);
    ExpectHeader(file, {1110, 8, 4, 32, 19685});
    // Of seven rows the lower four are kept and written bottom first, so rows 0 to 2 are lost, as
    // are columns 8 and 9. The file takes 1078 + 8 * 4 = 1110 bytes.
    const int rows[] = {6, 5, 4, 3};
    for (int k = 0; k < 4; ++k) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(file[1078 + k * 8 + x], image[rows[k] * 10 + x]) << "file row " << k;
    }
    EXPECT_EQ(file[1110], 0xEE);
}

TEST(BmpTest, EncoderWithASideBelowFourWritesTheHeaderAlone) {
    struct Case {
        int w, h;
        std::uint32_t width, height;
    };
    // Each side is cut to a multiple of four by itself: 3 x 8 is written as 0 x 8, keeping the
    // height though there are no pixels.
    for (Case c : {Case{3, 8, 0, 8}, Case{8, 2, 8, 0}, Case{1, 1, 0, 0}}) {
        const Bytes image = Pattern(c.w, c.h);
        Bytes file(1078 + 4, 0xEE);
        // A value the encoder cannot report, so the check proves that the size was written even
        // without pixels.
        std::int32_t size = -1;
        EncodeBmp(image.data(), c.w, c.h, file.data(), &size);
        EXPECT_EQ(size, 1078);
        ExpectHeader(file, {1078, c.width, c.height, 0, 19685});
        EXPECT_EQ(file[1078], 0xEE);
    }
}

}  // namespace
}  // namespace livescan
