// ISO/IEC 19794-4 records of both editions: every field back as written,
// every compression, and malformed records refused with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_api/status.h"
#include "records/iso_finger_record.h"
#include "test_images.h"

namespace livescan::records {
namespace {

using testing::Finger;

struct Sample {
    std::vector<std::uint8_t> a = Finger(1), b = Finger(2);
    std::vector<ViewIn> views;
    Sample() {
        ViewIn v;
        v.fields.position = 2;  // right index
        v.fields.impression = 0;
        v.fields.viewNumber = 1;
        v.fields.quality = 87;
        v.fields.qualityVendor = 0x0101;
        v.fields.qualityAlgorithm = 0x0007;
        v.fields.time = {2026, 12, 31, 23, 59, 58, 997};
        v.fields.deviceTechnology = 4;
        v.fields.deviceVendor = 0x5A3C;
        v.fields.deviceType = 0x1302;
        v.image = {a.data(), 256, 360, 500};
        views.push_back(v);
        v.fields.position = 7;  // left index
        v.fields.viewNumber = 1;
        v.fields.quality = kQualityNone;
        v.fields.qualityVendor = v.fields.qualityAlgorithm = 0;
        v.fields.time = {};
        v.image = {b.data(), 256, 360, 500};
        views.push_back(v);
    }
};

TEST(IsoRecord, EveryFieldOfBothEditionsReadsBackAsWritten) {
    const Sample s;
    for (int edition : {2005, 2011}) {
        for (Compression c : {Compression::Raw, Compression::Png, Compression::Jpeg2000, Compression::Wsq}) {
            IsoRecordHeader h;
            h.edition = edition;
            h.compression = c;
            h.captureDeviceId = 0x1234;
            h.acquisitionLevel = 31;
            std::vector<std::uint8_t> record;
            ASSERT_EQ(WriteIsoRecord(h, s.views, record), Status::Ok) << image::LastDetail();
            EXPECT_EQ(std::memcmp(record.data(),
                                  edition == 2005 ? "FIR\0"
                                                    "010"
                                                  : "FIR\0"
                                                    "020",
                                  7),
                      0);
            IsoRecordHeader back;
            std::vector<ViewOut> views;
            ASSERT_EQ(ReadIsoRecord(record.data(), record.size(), back, views), Status::Ok)
                << edition << " " << static_cast<int>(c) << ": " << image::LastDetail();
            EXPECT_EQ(back.edition, edition);
            EXPECT_EQ(back.compression, c);
            ASSERT_EQ(views.size(), 2u);
            for (std::size_t i = 0; i < 2; ++i) {
                const ViewFields& in = s.views[i].fields;
                const ViewFields& out = views[i].fields;
                EXPECT_EQ(out.position, in.position);
                EXPECT_EQ(out.impression, in.impression);
                EXPECT_EQ(out.viewNumber, in.viewNumber);
                EXPECT_EQ(views[i].image.width, 256);
                EXPECT_EQ(views[i].image.height, 360);
                EXPECT_EQ(views[i].image.ppi, 500);
                const std::vector<std::uint8_t>& pixels = i == 0 ? s.a : s.b;
                testing::ExpectImageKept(c, pixels, views[i].image);
                if (edition == 2005) {
                    EXPECT_EQ(back.captureDeviceId, 0x1234);
                    EXPECT_EQ(back.acquisitionLevel, 31);
                    EXPECT_EQ(out.quality, in.quality);
                } else {
                    EXPECT_EQ(out.quality, in.quality);
                    EXPECT_EQ(out.qualityVendor, in.quality == kQualityNone ? 0 : in.qualityVendor);
                    EXPECT_EQ(out.qualityAlgorithm, in.quality == kQualityNone ? 0 : in.qualityAlgorithm);
                    EXPECT_EQ(out.time.year, in.time.year);
                    EXPECT_EQ(out.time.month, in.time.month);
                    EXPECT_EQ(out.time.day, in.time.day);
                    EXPECT_EQ(out.time.hour, in.time.hour);
                    EXPECT_EQ(out.time.minute, in.time.minute);
                    EXPECT_EQ(out.time.second, in.time.second);
                    EXPECT_EQ(out.time.millisecond, in.time.millisecond);
                    EXPECT_EQ(out.deviceTechnology, in.deviceTechnology);
                    EXPECT_EQ(out.deviceVendor, in.deviceVendor);
                    EXPECT_EQ(out.deviceType, in.deviceType);
                }
            }
        }
    }
}

TEST(IsoRecord, AScoreWithoutIdentifiersTakesThePlaceholders) {
    Sample s;
    s.views[0].fields.qualityVendor = s.views[0].fields.qualityAlgorithm = 0;
    std::vector<std::uint8_t> record;
    ASSERT_EQ(WriteIsoRecord({2011, Compression::Raw, 0, 0, 0}, s.views, record), Status::Ok);
    IsoRecordHeader back;
    std::vector<ViewOut> views;
    ASSERT_EQ(ReadIsoRecord(record.data(), record.size(), back, views), Status::Ok);
    EXPECT_EQ(views[0].fields.quality, 87);
    EXPECT_EQ(views[0].fields.qualityVendor, kQualityVendorPlaceholder);
    EXPECT_EQ(views[0].fields.qualityAlgorithm, kQualityAlgorithmPlaceholder);
}

TEST(IsoRecord, TheLayoutsAreTheEditionsOwn) {
    const Sample s;
    std::vector<std::uint8_t> r2005, r2011;
    ASSERT_EQ(WriteIsoRecord({2005, Compression::Raw, 0, 0, 0}, s.views, r2005), Status::Ok);
    ASSERT_EQ(WriteIsoRecord({2011, Compression::Raw, 0, 0, 0}, s.views, r2011), Status::Ok);
    // 2005: 32-byte header, 14 bytes before each image.
    EXPECT_EQ(r2005.size(), 32u + 2 * (14 + 256 * 360));
    EXPECT_EQ(r2005[14 + 4], 2);  // fingers
    EXPECT_EQ(r2005[32 + 11] * 256 + r2005[32 + 12], 360);
    // 2011: 16-byte header, 41 bytes before each image and 5 per quality block.
    EXPECT_EQ(r2011.size(), 16u + (41 + 5 + 256 * 360) + (41 + 256 * 360));
    EXPECT_EQ(r2011[13], 2);  // representations
    EXPECT_EQ(r2011[15], 2);  // finger positions
}

TEST(IsoRecord, RefusesMalformedRecordsWithTheReason) {
    const Sample s;
    std::vector<std::uint8_t> r2005, r2011;
    ASSERT_EQ(WriteIsoRecord({2005, Compression::Png, 0, 0, 0}, s.views, r2005), Status::Ok);
    ASSERT_EQ(WriteIsoRecord({2011, Compression::Wsq, 0, 0, 0}, s.views, r2011), Status::Ok);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* base;
        void (*mutate)(std::vector<std::uint8_t>&);
        const char* reason;
    };
    const Case cases[] = {
        {"not a record", &r2005, [](std::vector<std::uint8_t>& r) { r[0] = 'X'; }, "FIR"},
        {"unknown version", &r2011, [](std::vector<std::uint8_t>& r) { r[5] = '3'; }, "unknown version \"030\""},
        {"wrong length (2005)", &r2005, [](std::vector<std::uint8_t>& r) { r[13] ^= 1; }, "record length"},
        {"wrong length (2011)", &r2011, [](std::vector<std::uint8_t>& r) { r[11] ^= 4; }, "record length"},
        {"truncated image block", &r2005,
         [](std::vector<std::uint8_t>& r) {
             r.resize(r.size() - 100);
             r[13] = static_cast<std::uint8_t>(r.size());  // keep the record length consistent
             r[12] = static_cast<std::uint8_t>(r.size() >> 8);
             r[11] = static_cast<std::uint8_t>(r.size() >> 16);
         },
         "runs past the record"},
        {"more fingers than views (2005)", &r2005, [](std::vector<std::uint8_t>& r) { r[18] = 3; },
         "says 3 fingers, but holds 2"},
        {"fewer fingers than views (2005)", &r2005, [](std::vector<std::uint8_t>& r) { r[18] = 1; },
         "says 1 fingers, but"},
        {"representations disagreeing (2011)", &r2011, [](std::vector<std::uint8_t>& r) { r[13] = 3; },
         "says 3 representations"},
        {"finger positions disagreeing (2011)", &r2011, [](std::vector<std::uint8_t>& r) { r[15] = 1; },
         "says 1 finger positions, its representations have 2"},
        {"image data past the representation (2011)", &r2011,
         [](std::vector<std::uint8_t>& r) {
             r[16 + 44] += 1;  // the first representation's image data length, high byte
         },
         "runs past its end"},
        {"a WSQ stream with a bad marker", &r2011,
         [](std::vector<std::uint8_t>& r) {
             r[16 + 46 + 3] = 0xB9;  // the first image's first marker after SOI
         },
         "bad marker"},
        {"image data of another size", &r2005, [](std::vector<std::uint8_t>& r) { r[32 + 9] = 255; },
         "header says 65280 x 360"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = *c.base;
        c.mutate(bad);
        IsoRecordHeader h;
        std::vector<ViewOut> views;
        EXPECT_NE(ReadIsoRecord(bad.data(), bad.size(), h, views), Status::Ok) << c.name;
        EXPECT_NE(std::string(image::LastDetail()).find(c.reason), std::string::npos)
            << c.name << ": " << image::LastDetail();
        EXPECT_TRUE(views.empty()) << c.name;
    }
}

TEST(IsoRecord, RefusesToWriteWhatTheRecordCannotSay) {
    Sample s;
    std::vector<std::uint8_t> record;
    EXPECT_EQ(WriteIsoRecord({2008, Compression::Raw, 0, 0, 0}, s.views, record), Status::Argument);
    s.views[1].image.ppi = 1000;
    EXPECT_EQ(WriteIsoRecord({2005, Compression::Raw, 0, 0, 0}, s.views, record), Status::Argument);
    EXPECT_EQ(WriteIsoRecord({2011, Compression::Raw, 0, 0, 0}, s.views, record), Status::Ok);
    s.views[0].fields.quality = 101;
    EXPECT_EQ(WriteIsoRecord({2011, Compression::Raw, 0, 0, 0}, s.views, record), Status::Argument);
    EXPECT_NE(std::string(image::LastDetail()).find("quality"), std::string::npos);
}

}  // namespace
}  // namespace livescan::records
