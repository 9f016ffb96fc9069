// PNG and JPEG 2000 through their libraries: exactly the pixels, the
// resolution where each form keeps it, and a refusal with a reason for
// bytes that are not what they claim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_api/status.h"
#include "records/bmp_reader.h"
#include "records/jp2_boxes.h"
#include "records/jpeg2000_codec.h"
#include "records/png_codec.h"
#include "test_images.h"

namespace livescan::records {
namespace {

using testing::Finger;
using testing::Psnr;

// The offset of a PNG chunk or JP2 box named `tag`.
std::size_t Find(const std::vector<std::uint8_t>& bytes, const char* tag) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, tag, 4) == 0) return i;
    return std::string::npos;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

TEST(PngCodec, KeepsEveryPixelAndTells500DpiInPhys) {
    const std::vector<std::uint8_t> finger = Finger(1);
    std::vector<std::uint8_t> png;
    ASSERT_EQ(EncodePng({finger.data(), 256, 360, 500}, png), Status::Ok);
    const std::size_t phys = Find(png, "pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(Be32(&png[phys + 4]), 19685u);
    EXPECT_EQ(Be32(&png[phys + 8]), 19685u);
    EXPECT_EQ(png[phys + 12], 1);  // metres
    const std::size_t ihdr = Find(png, "IHDR");
    EXPECT_EQ(png[ihdr + 12], 8);  // bit depth
    EXPECT_EQ(png[ihdr + 13], 0);  // grey
    GreyImage back;
    ASSERT_EQ(DecodePng(png.data(), png.size(), back), Status::Ok);
    EXPECT_EQ(back.pixels, finger);
    EXPECT_EQ(back.ppi, 500);
}

TEST(Jpeg2000Codec, LosslessFileAndCodestreamKeepEveryPixel) {
    const std::vector<std::uint8_t> finger = Finger(2);
    std::vector<std::uint8_t> jp2, j2k;
    ASSERT_EQ(EncodeJpeg2000({finger.data(), 256, 360, 500}, Jpeg2000Form::File, 0, jp2), Status::Ok);
    ASSERT_EQ(EncodeJpeg2000({finger.data(), 256, 360, 500}, Jpeg2000Form::Codestream, 0, j2k), Status::Ok);
    EXPECT_TRUE(LooksLikeJp2(jp2.data(), jp2.size()));
    EXPECT_TRUE(LooksLikeJ2k(j2k.data(), j2k.size()));
    // The capture resolution box: 19685 / 1 * 10^0 on both axes.
    const std::size_t resc = Find(jp2, "resc");
    ASSERT_NE(resc, std::string::npos);
    const std::uint8_t expected[10] = {0x4C, 0xE5, 0, 1, 0x4C, 0xE5, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(&jp2[resc + 4], expected, 10), 0);
    EXPECT_LT(Find(jp2, "res "), Find(jp2, "jp2c"));
    for (const auto* bytes : {&jp2, &j2k}) {
        GreyImage back;
        ASSERT_EQ(DecodeJpeg2000(bytes->data(), bytes->size(), back), Status::Ok) << image::LastDetail();
        EXPECT_EQ(back.pixels, finger);
        EXPECT_EQ(back.ppi, bytes == &jp2 ? 500 : 0);
    }
}

TEST(Jpeg2000Codec, LossyAtARatio) {
    const std::vector<std::uint8_t> finger = Finger(2);
    std::vector<std::uint8_t> j2k;
    ASSERT_EQ(EncodeJpeg2000({finger.data(), 256, 360, 500}, Jpeg2000Form::Codestream, 15, j2k), Status::Ok);
    EXPECT_NEAR(static_cast<double>(finger.size()) / static_cast<double>(j2k.size()), 15.0, 1.5);
    GreyImage back;
    ASSERT_EQ(DecodeJpeg2000(j2k.data(), j2k.size(), back), Status::Ok);
    EXPECT_GT(Psnr(finger, back.pixels), 28.0);
    EXPECT_EQ(EncodeJpeg2000({finger.data(), 256, 360, 500}, Jpeg2000Form::Codestream, 1, j2k), Status::Argument);
}

TEST(Jpeg2000Codec, SmallImagesEncodeWithFewerLevels) {
    const std::vector<std::uint8_t> tiny = testing::RingImage(3, 5);
    std::vector<std::uint8_t> jp2;
    ASSERT_EQ(EncodeJpeg2000({tiny.data(), 3, 5, 500}, Jpeg2000Form::File, 0, jp2), Status::Ok) << image::LastDetail();
    GreyImage back;
    ASSERT_EQ(DecodeJpeg2000(jp2.data(), jp2.size(), back), Status::Ok);
    EXPECT_EQ(back.pixels, tiny);
}

TEST(Codecs, RefuseBytesThatAreNotTheirFormat) {
    const std::vector<std::uint8_t> finger = Finger(1);
    std::vector<std::uint8_t> png, jp2;
    ASSERT_EQ(EncodePng({finger.data(), 256, 360, 500}, png), Status::Ok);
    ASSERT_EQ(EncodeJpeg2000({finger.data(), 256, 360, 500}, Jpeg2000Form::File, 0, jp2), Status::Ok);
    GreyImage out;
    std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    EXPECT_EQ(DecodePng(cut.data(), cut.size(), out), Status::Malformed);
    EXPECT_NE(std::string(image::LastDetail()).find("PNG"), std::string::npos);
    EXPECT_EQ(DecodePng(jp2.data(), jp2.size(), out), Status::Malformed);
    cut.assign(jp2.begin(), jp2.begin() + static_cast<std::ptrdiff_t>(jp2.size() / 3));
    EXPECT_EQ(DecodeJpeg2000(cut.data(), cut.size(), out), Status::Malformed);
    EXPECT_EQ(DecodeJpeg2000(png.data(), png.size(), out), Status::Malformed);
    EXPECT_TRUE(out.pixels.empty());
    // A PNG claiming a side above the library's limit is refused before
    // anything is allocated for it.
    std::vector<std::uint8_t> wide = png;
    const std::size_t ihdr = Find(wide, "IHDR");
    wide[ihdr + 4] = 0;
    wide[ihdr + 5] = 1;  // 65536 + 256 wide
    EXPECT_NE(DecodePng(wide.data(), wide.size(), out), Status::Ok);
}

TEST(BmpReader, ReadsTheCaptureInterfacesBmpAt500Dpi) {
    // 8-bit BMP as the capture library writes it: rows bottom first, the
    // fixed header's 19724 pixels per metre.
    const int w = 8, h = 4;
    std::vector<std::uint8_t> bmp(1078 + w * h, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    auto le = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    le(2, static_cast<std::uint32_t>(bmp.size()), 4);
    le(10, 1078, 4);
    le(14, 40, 4);
    le(18, w, 4);
    le(22, h, 4);
    le(26, 1, 2);
    le(28, 8, 2);
    le(38, 19724, 4);
    le(42, 19724, 4);
    for (int i = 0; i < 256; ++i) bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] = static_cast<std::uint8_t>(i);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp[1078 + (h - 1 - y) * w + x] = static_cast<std::uint8_t>(y * 10 + x);
    GreyImage out;
    ASSERT_EQ(DecodeBmp(bmp.data(), bmp.size(), out), Status::Ok) << image::LastDetail();
    EXPECT_EQ(out.ppi, 500);
    EXPECT_EQ(out.pixels[0], 0);
    EXPECT_EQ(out.pixels[3 * w + 7], 37);
    bmp.resize(1078 + w * h - 1);
    EXPECT_EQ(DecodeBmp(bmp.data(), bmp.size(), out), Status::Malformed);
}

}  // namespace
}  // namespace livescan::records
