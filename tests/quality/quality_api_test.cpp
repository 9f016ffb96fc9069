// The quality functions of livescan_image.h as a caller meets them: every
// bad argument a clear status and detail, the map in the caller's buffer or
// the library's, the result in words, and the same answers on many threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "livescan_image.h"
#include "sim/synthetic_finger.h"

namespace {

std::vector<unsigned char> Finger(std::uint32_t seed = 5, std::uint32_t impression = 2) {
    return livescan::sim::SynthesizeFinger(256, 360, 500, seed, impression);
}

LSI_Quality Record() {
    LSI_Quality q;
    std::memset(&q, 0x5A, sizeof q);
    q.size = sizeof q;
    return q;
}

TEST(QualityApi, BadArgumentsGetAClearStatusAndDetail) {
    std::vector<unsigned char> pixels = Finger();
    unsigned char map[16 * 23];
    struct Case {
        const char* what;
        LSI_Image image;
        bool nullImage, nullResult;
        int resultSize;
        unsigned char* map;
        int mapBytes;
        int status;
        const char* detail;
    };
    const LSI_Image good{pixels.data(), 256, 360, 500};
    const int size = sizeof(LSI_Quality);
    const Case cases[] = {
        {"no image", good, true, false, size, nullptr, 0, LSI_ERR_ARGUMENT, "no image"},
        {"no result", good, false, true, size, nullptr, 0, LSI_ERR_ARGUMENT, "no result"},
        {"an older result record", good, false, false, size - 4, nullptr, 0, LSI_ERR_ARGUMENT, "sizeof(LSI_Quality)"},
        {"no pixels", {nullptr, 256, 360, 500}, false, false, size, nullptr, 0, LSI_ERR_ARGUMENT, "null"},
        {"no width", {pixels.data(), 0, 360, 500}, false, false, size, nullptr, 0, LSI_ERR_ARGUMENT, "no pixels"},
        {"a negative height",
         {pixels.data(), 256, -360, 500},
         false,
         false,
         size,
         nullptr,
         0,
         LSI_ERR_ARGUMENT,
         "no pixels"},
        {"a huge width",
         {pixels.data(), 1 << 30, 360, 500},
         false,
         false,
         size,
         nullptr,
         0,
         LSI_ERR_TOO_LARGE,
         "at most 4096"},
        {"too small to judge",
         {pixels.data(), 31, 360, 500},
         false,
         false,
         size,
         nullptr,
         0,
         LSI_ERR_UNSUPPORTED,
         "at least 32"},
        {"363 ppi",
         {pixels.data(), 256, 360, 363},
         false,
         false,
         size,
         nullptr,
         0,
         LSI_ERR_UNSUPPORTED,
         "judged at 500 ppi"},
        {"no resolution",
         {pixels.data(), 256, 360, 0},
         false,
         false,
         size,
         nullptr,
         0,
         LSI_ERR_UNSUPPORTED,
         "resample"},
        {"1000 ppi", {pixels.data(), 256, 360, 1000}, false, false, size, nullptr, 0, LSI_ERR_UNSUPPORTED, "550"},
        {"a map one byte short", good, false, false, size, map, 16 * 23 - 1, LSI_ERR_ARGUMENT, "needs 368 bytes"},
        {"map bytes without a map", good, false, false, size, nullptr, 10, LSI_ERR_ARGUMENT, "map"},
        {"negative map bytes", good, false, false, size, map, -1, LSI_ERR_ARGUMENT, "map"},
    };
    for (const Case& c : cases) {
        LSI_Quality q = Record();
        q.size = c.resultSize;
        const int status =
            LSI_MeasureQuality(c.nullImage ? nullptr : &c.image, c.nullResult ? nullptr : &q, c.map, c.mapBytes);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_NE(std::string(LSI_LastErrorDetail()).find(c.detail), std::string::npos)
            << c.what << ": " << LSI_LastErrorDetail();
    }
    // The allocating form and the features refuse the same way.
    LSI_Quality q = Record();
    unsigned char* allocated = reinterpret_cast<unsigned char*>(&q);
    const LSI_Image tiny{pixels.data(), 8, 8, 500};
    EXPECT_EQ(LSI_MeasureQualityMap(&tiny, &q, &allocated), LSI_ERR_UNSUPPORTED);
    EXPECT_EQ(allocated, nullptr);
    EXPECT_EQ(LSI_MeasureQualityMap(&good, &q, nullptr), LSI_ERR_ARGUMENT);
    int values[4];
    EXPECT_EQ(LSI_QualityFeatures(&tiny, nullptr, values, 4), LSI_ERR_UNSUPPORTED);
    EXPECT_EQ(LSI_QualityFeatures(&good, nullptr, nullptr, 4), LSI_ERR_ARGUMENT);
    // A success clears the detail.
    EXPECT_EQ(LSI_MeasureQuality(&good, &q, nullptr, 0), LSI_OK);
    EXPECT_STREQ(LSI_LastErrorDetail(), "");
}

TEST(QualityApi, TheMapComesInTheCallersBufferOrTheLibrarys) {
    int w = 0, h = 0;
    ASSERT_EQ(LSI_QualityMapSize(256, 360, &w, &h), LSI_OK);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 23);
    ASSERT_EQ(LSI_QualityMapSize(33, 32, &w, &h), LSI_OK);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(LSI_QualityMapSize(0, 360, &w, &h), LSI_ERR_ARGUMENT);
    EXPECT_EQ(LSI_QualityMapSize(5000, 360, &w, &h), LSI_ERR_TOO_LARGE);
    EXPECT_EQ(LSI_QualityMapSize(256, 360, nullptr, &h), LSI_ERR_ARGUMENT);

    std::vector<unsigned char> pixels = Finger();
    const LSI_Image image{pixels.data(), 256, 360, 500};
    std::vector<unsigned char> mine(16 * 23 + 1, 0xEE);
    LSI_Quality a = Record(), b = Record();
    ASSERT_EQ(LSI_MeasureQuality(&image, &a, mine.data(), 16 * 23), LSI_OK);
    EXPECT_EQ(mine.back(), 0xEE) << "the map ran past its size";
    unsigned char* theirs = nullptr;
    ASSERT_EQ(LSI_MeasureQualityMap(&image, &b, &theirs), LSI_OK);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(std::memcmp(theirs, mine.data(), 16 * 23), 0);
    LSI_Free(theirs);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.mapWidth, 16);
    EXPECT_EQ(a.mapHeight, 23);
    // The map is 0 outside the finger and up to 100 on it: the corners
    // above the fingertip are bare glass.
    EXPECT_EQ(mine[0], 0);
    EXPECT_EQ(mine[15], 0);
    int onFinger = 0;
    for (int i = 0; i < 16 * 23; ++i) {
        EXPECT_LE(mine[static_cast<std::size_t>(i)], 100);
        onFinger += mine[static_cast<std::size_t>(i)] > 0;
    }
    EXPECT_GT(onFinger * 256, a.foregroundPixels / 2);
}

TEST(QualityApi, TheResultInWords) {
    LSI_Quality q = Record();
    q.score = 63;
    q.flags = LSI_QUALITY_TOO_LIGHT;
    char text[64];
    EXPECT_EQ(LSI_QualityText(&q, text, sizeof text), 27);
    EXPECT_STREQ(text, "quality 63: pressed lightly");
    q.flags = LSI_QUALITY_TOO_DRY | LSI_QUALITY_MOVED;
    q.score = 7;
    LSI_QualityText(&q, text, sizeof text);
    EXPECT_STREQ(text, "quality 7: too dry, moved");
    q.flags = 0;
    q.score = 100;
    EXPECT_EQ(LSI_QualityText(&q, text, sizeof text), 11);
    EXPECT_STREQ(text, "quality 100");
    // Cut and terminated when it does not fit; exactly fitting is fine.
    char small[8];
    EXPECT_EQ(LSI_QualityText(&q, small, sizeof small), LSI_ERR_ARGUMENT);
    EXPECT_STREQ(small, "quality");
    char exact[12];
    EXPECT_EQ(LSI_QualityText(&q, exact, sizeof exact), 11);
    EXPECT_EQ(LSI_QualityText(nullptr, exact, sizeof exact), LSI_ERR_ARGUMENT);
    EXPECT_EQ(LSI_QualityText(&q, exact, 0), LSI_ERR_ARGUMENT);

    std::set<std::string> texts;
    for (int bit = 1; bit <= LSI_QUALITY_MOVED; bit <<= 1) {
        ASSERT_NE(LSI_QualityFlagText(bit), nullptr) << bit;
        texts.insert(LSI_QualityFlagText(bit));
    }
    EXPECT_EQ(texts.size(), 6u);
    EXPECT_EQ(LSI_QualityFlagText(0), nullptr);
    EXPECT_EQ(LSI_QualityFlagText(3), nullptr);
    EXPECT_EQ(LSI_QualityFlagText(64), nullptr);
}

TEST(QualityApi, FeaturesHaveNamesAndAreThoseTheResultCameFrom) {
    const int n = LSI_QualityFeatureCount();
    ASSERT_GT(n, 10);
    std::set<std::string> names;
    for (int i = 0; i < n; ++i) {
        ASSERT_NE(LSI_QualityFeatureName(i), nullptr) << i;
        names.insert(LSI_QualityFeatureName(i));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(LSI_QualityFeatureName(n), nullptr);
    EXPECT_EQ(LSI_QualityFeatureName(-1), nullptr);

    std::vector<unsigned char> pixels = Finger();
    const LSI_Image image{pixels.data(), 256, 360, 500};
    std::vector<int> values(static_cast<std::size_t>(n) + 1, -12345);
    LSI_Quality withFeatures = Record(), plain = Record();
    EXPECT_EQ(LSI_QualityFeatures(&image, &withFeatures, values.data(), n + 1), n);
    EXPECT_EQ(values.back(), -12345);
    ASSERT_EQ(LSI_MeasureQuality(&image, &plain, nullptr, 0), LSI_OK);
    EXPECT_EQ(std::memcmp(&withFeatures, &plain, sizeof plain), 0);
    EXPECT_EQ(values[0], plain.foregroundPixels) << LSI_QualityFeatureName(0);
    EXPECT_EQ(LSI_QualityFeatures(&image, nullptr, values.data(), 2), 2);
}

TEST(QualityApi, ManyThreadsAtOnceGetTheSameAnswers) {
    const std::vector<unsigned char> pixels[] = {Finger(5, 2), Finger(6, 3)};
    LSI_Quality expected[2];
    for (int k = 0; k < 2; ++k) {
        const LSI_Image image{const_cast<unsigned char*>(pixels[k].data()), 256, 360, 500};
        expected[k] = Record();
        ASSERT_EQ(LSI_MeasureQuality(&image, &expected[k], nullptr, 0), LSI_OK);
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const int k = (t + round) % 2;
                const LSI_Image image{const_cast<unsigned char*>(pixels[k].data()), 256, 360, 500};
                LSI_Quality q = Record();
                if (LSI_MeasureQuality(&image, &q, nullptr, 0) != LSI_OK ||
                    std::memcmp(&q, &expected[k], sizeof q) != 0)
                    ++mismatches[static_cast<std::size_t>(t)];
                // A failure on one thread leaves the others' details alone.
                LSI_MeasureQuality(nullptr, &q, nullptr, 0);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
