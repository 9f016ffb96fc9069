// WSQ: the subband layout, the filter bank, the rate and fidelity of the
// encoder, the same bytes on every build, and a decoder that refuses what
// breaks the format with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_api/status.h"
#include "records/wsq/layout.h"
#include "records/wsq/transform.h"
#include "records/wsq_codec.h"
#include "test_images.h"

namespace livescan::records {
namespace {

using testing::Finger;
using testing::Psnr;
using testing::RingImage;

TEST(WsqLayout, TheSubbandsTileTheImageExactly) {
    for (auto size : {std::pair<int, int>{256, 360}, {32, 32}, {33, 47}, {500, 501}, {101, 64}, {4096, 37}}) {
        const wsq::Layout layout = wsq::MakeLayout(size.first, size.second);
        std::vector<int> covered(static_cast<std::size_t>(size.first) * size.second, 0);
        for (const wsq::Area& a : layout.subbands) {
            ASSERT_GE(a.x, 0);
            ASSERT_GE(a.y, 0);
            ASSERT_LE(a.x + a.width, size.first);
            ASSERT_LE(a.y + a.height, size.second);
            for (int y = a.y; y < a.y + a.height; ++y)
                for (int x = a.x; x < a.x + a.width; ++x) ++covered[static_cast<std::size_t>(y) * size.first + x];
        }
        for (int c : covered) ASSERT_EQ(c, 1) << size.first << " x " << size.second;
    }
}

TEST(WsqLayout, TheSubbandsOf256x360AreWhereTheStandardPutsThem) {
    const wsq::Layout l = wsq::MakeLayout(256, 360);
    // Coarsest first: 0 at the top-left corner; 51 the diagonal of the
    // second level; 52-55 the first level's top-right quarter split in four.
    EXPECT_EQ(l.subbands[0].x, 0);
    EXPECT_EQ(l.subbands[0].width, 8);
    EXPECT_EQ(l.subbands[0].height, 12);
    EXPECT_EQ(l.subbands[51].x, 64);
    EXPECT_EQ(l.subbands[51].y, 90);
    EXPECT_EQ(l.subbands[52].x, 128);
    EXPECT_EQ(l.subbands[52].width, 64);
    EXPECT_EQ(l.subbands[59].y, 270);
    EXPECT_EQ(l.subbands[60].x, 128);
    EXPECT_EQ(l.subbands[60].y, 180);
}

TEST(WsqTransform, SynthesisUndoesAnalysisAtEverySize) {
    for (auto size : {std::pair<int, int>{256, 360}, {32, 33}, {45, 77}, {129, 32}}) {
        const int w = size.first, h = size.second;
        const std::vector<std::uint8_t> pixels = RingImage(w, h);
        std::vector<float> image(pixels.begin(), pixels.end());
        const wsq::Layout layout = wsq::MakeLayout(w, h);
        wsq::Analyse(image, w, layout, wsq::StandardFilters());
        double moved = 0;
        for (std::size_t i = 0; i < image.size(); ++i) moved += std::fabs(image[i] - pixels[i]);
        EXPECT_GT(moved, 1000.0);  // the decomposition did something
        wsq::Synthesise(image, w, layout, wsq::StandardFilters());
        for (std::size_t i = 0; i < image.size(); ++i) ASSERT_NEAR(image[i], pixels[i], 0.02) << w << " x " << h;
    }
}

TEST(WsqCodec, MeetsTheRateAskedAndKeepsTheFinger) {
    const std::vector<std::uint8_t> finger = Finger(3);
    for (int rate : {75, 225}) {
        std::vector<std::uint8_t> wsq;
        ASSERT_EQ(EncodeWsq({finger.data(), 256, 360, 500}, rate, nullptr, wsq), Status::Ok);
        const double bitsPerPixel = static_cast<double>(wsq.size()) * 8.0 / (256 * 360);
        EXPECT_NEAR(bitsPerPixel, rate / 100.0, rate / 100.0 * 0.1) << rate;
        GreyImage back;
        ASSERT_EQ(DecodeWsq(wsq.data(), wsq.size(), back), Status::Ok) << image::LastDetail();
        EXPECT_EQ(back.width, 256);
        EXPECT_EQ(back.height, 360);
        EXPECT_EQ(back.ppi, 500);
        EXPECT_GT(Psnr(finger, back.pixels), rate == 75 ? 30.0 : 38.0) << rate;
    }
}

TEST(WsqCodec, GivesTheSameBytesOnEveryBuild) {
    // The value every build (native, both Windows widths, aarch64) must
    // reproduce: the encoder's arithmetic is IEEE-754 in a fixed order.
    const std::vector<std::uint8_t> pixels = RingImage(200, 160, 7);
    std::vector<std::uint8_t> wsq;
    ASSERT_EQ(EncodeWsq({pixels.data(), 200, 160, 500}, 75, nullptr, wsq), Status::Ok);
    EXPECT_EQ(wsq.size(), 2976u);
    EXPECT_EQ(testing::Fingerprint(wsq), 10186068244332364982ull);
}

TEST(WsqCodec, WritesNistComAndTheCallersComment) {
    const std::vector<std::uint8_t> pixels = RingImage(64, 80);
    std::vector<std::uint8_t> wsq;
    ASSERT_EQ(EncodeWsq({pixels.data(), 64, 80, 500}, 225, "captured by the test", wsq), Status::Ok);
    GreyImage back;
    WsqInfo info;
    ASSERT_EQ(DecodeWsq(wsq.data(), wsq.size(), back, &info), Status::Ok);
    EXPECT_EQ(info.nistcom,
              "NIST_COM 9\nPIX_WIDTH 64\nPIX_HEIGHT 80\nPIX_DEPTH 8\nPPI 500\nLOSSY 1\nCOLORSPACE GRAY\n"
              "COMPRESSION WSQ\nWSQ_BITRATE 2.250000");
    ASSERT_EQ(info.comments.size(), 1u);
    EXPECT_EQ(info.comments[0], "captured by the test");
}

TEST(WsqCodec, RefusesImagesItCannotCode) {
    const std::vector<std::uint8_t> pixels = RingImage(31, 64);
    std::vector<std::uint8_t> wsq;
    EXPECT_EQ(EncodeWsq({pixels.data(), 31, 64, 500}, 75, nullptr, wsq), Status::Argument);
    EXPECT_NE(std::string(image::LastDetail()).find("32 pixels"), std::string::npos);
    const std::vector<std::uint8_t> more = RingImage(64, 64);
    EXPECT_EQ(EncodeWsq({more.data(), 64, 64, 500}, 5, nullptr, wsq), Status::Argument);
    EXPECT_EQ(EncodeWsq({more.data(), 64, 64, 500}, 75, "NIST_COM 1", wsq), Status::Argument);
    // A flat image has nothing to code and still round-trips.
    const std::vector<std::uint8_t> flat(64 * 64, 77);
    ASSERT_EQ(EncodeWsq({flat.data(), 64, 64, 500}, 75, nullptr, wsq), Status::Ok);
    GreyImage back;
    ASSERT_EQ(DecodeWsq(wsq.data(), wsq.size(), back), Status::Ok) << image::LastDetail();
    EXPECT_EQ(back.pixels, flat);
}

// The offset of the first `marker` in a WSQ file.
std::size_t Find(const std::vector<std::uint8_t>& file, unsigned marker) {
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == (marker & 0xFF)) return i;
    return std::string::npos;
}

TEST(WsqDecoder, RefusesABrokenFileWithTheReason) {
    const std::vector<std::uint8_t> pixels = RingImage(96, 96, 3);
    std::vector<std::uint8_t> good;
    ASSERT_EQ(EncodeWsq({pixels.data(), 96, 96, 500}, 75, nullptr, good), Status::Ok);
    const std::size_t dht = Find(good, 0xFFA6), sof = Find(good, 0xFFA2), sob = Find(good, 0xFFA3);
    ASSERT_NE(dht, std::string::npos);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> (*make)(std::vector<std::uint8_t>, std::size_t, std::size_t, std::size_t);
        const char* reason;
    };
    const Case cases[] = {
        {"no SOI",
         [](std::vector<std::uint8_t> f, std::size_t, std::size_t, std::size_t) {
             f[1] = 0xA1;
             return f;
         },
         "start-of-image"},
        {"a bad marker",
         [](std::vector<std::uint8_t> f, std::size_t, std::size_t s, std::size_t) {
             f[s + 1] = 0xB7;
             return f;
         },
         "bad marker 0xFFB7"},
        {"a Huffman table with more codes than its lengths hold",
         [](std::vector<std::uint8_t> f, std::size_t d, std::size_t, std::size_t) {
             f[d + 5] = 3;  // three codes of one bit
             return f;
         },
         "Huffman table 0"},
        {"a Huffman table longer than its segment",
         [](std::vector<std::uint8_t> f, std::size_t d, std::size_t, std::size_t) {
             f[d + 2] = 0;
             f[d + 3] = 10;
             return f;
         },
         "Huffman table"},
        {"a frame header of the wrong length",
         [](std::vector<std::uint8_t> f, std::size_t, std::size_t s, std::size_t) {
             f[s + 3] = 16;
             return f;
         },
         "frame header"},
        {"truncated in the coded data",
         [](std::vector<std::uint8_t> f, std::size_t, std::size_t, std::size_t b) {
             f.resize(b + 40);
             return f;
         },
         ""},
        {"no end-of-image marker",
         [](std::vector<std::uint8_t> f, std::size_t, std::size_t, std::size_t) {
             f.resize(f.size() - 2);
             return f;
         },
         "end-of-image"},
        {"a block before any frame",
         [](std::vector<std::uint8_t> f, std::size_t, std::size_t s, std::size_t) {
             f[s + 1] = 0xA8;  // the frame header read as a comment
             return f;
         },
         ""},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bad = c.make(good, dht, sof, sob);
        GreyImage out;
        EXPECT_EQ(DecodeWsq(bad.data(), bad.size(), out), Status::Malformed) << c.name;
        EXPECT_NE(std::string(image::LastDetail()).find(c.reason), std::string::npos)
            << c.name << ": " << image::LastDetail();
        EXPECT_TRUE(out.pixels.empty()) << c.name;
    }
}

}  // namespace
}  // namespace livescan::records
