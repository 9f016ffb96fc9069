// The codec and record exports as a C caller meets them: memory handed over
// with malloc, records freed whole, a refusal's reason in the detail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "livescan_image.h"
#include "test_images.h"

namespace livescan::records {
namespace {

TEST(RecordsApi, EncodesAndDecodesEveryImageFormat) {
    std::vector<std::uint8_t> finger = testing::Finger(6);
    const LSI_Image image{finger.data(), 256, 360, 500};
    struct Form {
        int format;
        int (*encode)(const LSI_Image*, unsigned char**, int*);
    };
    const Form forms[] = {
        {LSI_FORMAT_PNG, [](const LSI_Image* i, unsigned char** d, int* n) { return LSI_EncodePng(i, d, n); }},
        {LSI_FORMAT_JP2,
         [](const LSI_Image* i, unsigned char** d, int* n) { return LSI_EncodeJpeg2000(i, 0, 0, d, n); }},
        {LSI_FORMAT_J2K,
         [](const LSI_Image* i, unsigned char** d, int* n) { return LSI_EncodeJpeg2000(i, 1, 0, d, n); }},
        {LSI_FORMAT_WSQ,
         [](const LSI_Image* i, unsigned char** d, int* n) { return LSI_EncodeWsq(i, 0, nullptr, d, n); }},
    };
    for (const Form& f : forms) {
        unsigned char* data = nullptr;
        int size = 0;
        ASSERT_EQ(f.encode(&image, &data, &size), LSI_OK) << f.format << ": " << LSI_LastErrorDetail();
        LSI_Image back{};
        int format = 0;
        ASSERT_EQ(LSI_DecodeImage(data, size, &back, &format), LSI_OK) << LSI_LastErrorDetail();
        EXPECT_EQ(format, f.format);
        EXPECT_EQ(back.width, 256);
        EXPECT_EQ(back.height, 360);
        EXPECT_EQ(back.ppi, f.format == LSI_FORMAT_J2K ? 0 : 500);
        if (f.format != LSI_FORMAT_WSQ) {
            EXPECT_EQ(std::memcmp(back.pixels, finger.data(), finger.size()), 0);
        }
        LSI_FreeImage(&back);
        LSI_Free(data);
    }
}

TEST(RecordsApi, RefusesBadArgumentsAndSaysWhy) {
    unsigned char* data = reinterpret_cast<unsigned char*>(1);
    int size = 5;
    LSI_Image tiny{nullptr, 10, 10, 500};
    EXPECT_EQ(LSI_EncodePng(&tiny, &data, &size), LSI_ERR_ARGUMENT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_STRNE(LSI_LastErrorDetail(), "");
    LSI_Image out{};
    const unsigned char junk[] = "not an image at all";
    EXPECT_EQ(LSI_DecodeImage(junk, sizeof junk, &out, nullptr), LSI_ERR_UNSUPPORTED);
    EXPECT_EQ(LSI_DecodeWsq(junk, sizeof junk, &out), LSI_ERR_MALFORMED);
    EXPECT_NE(std::string(LSI_LastErrorDetail()).find("start-of-image"), std::string::npos);
    EXPECT_EQ(out.pixels, nullptr);
    EXPECT_EQ(LSI_EncodeJpeg2000(&tiny, 2, 0, &data, &size), LSI_ERR_ARGUMENT);
}

TEST(RecordsApi, AnIsoRecordAndANistTransactionRoundTrip) {
    std::vector<std::uint8_t> finger = testing::Finger(7);
    LSI_FingerView view{};
    view.image = {finger.data(), 256, 360, 500};
    view.position = 3;
    view.quality = 55;
    view.year = 2027;
    view.month = 1;
    view.day = 4;
    LSI_IsoRecord record{};
    record.edition = 2011;
    record.compression = LSI_COMPRESSION_JPEG2000;
    record.viewCount = 1;
    record.views = &view;
    unsigned char* data = nullptr;
    int size = 0;
    ASSERT_EQ(LSI_WriteIsoRecord(&record, &data, &size), LSI_OK) << LSI_LastErrorDetail();
    LSI_IsoRecord* read = nullptr;
    ASSERT_EQ(LSI_ReadIsoRecord(data, size, &read), LSI_OK) << LSI_LastErrorDetail();
    ASSERT_EQ(read->viewCount, 1);
    EXPECT_EQ(read->edition, 2011);
    EXPECT_EQ(read->compression, LSI_COMPRESSION_JPEG2000);
    EXPECT_EQ(read->views[0].position, 3);
    EXPECT_EQ(read->views[0].quality, 55);
    EXPECT_EQ(read->views[0].qualityVendor, LSI_QUALITY_VENDOR_PLACEHOLDER);
    EXPECT_EQ(read->views[0].year, 2027);
    EXPECT_EQ(std::memcmp(read->views[0].image.pixels, finger.data(), finger.size()), 0);
    LSI_FreeIsoRecord(read);
    data[5] = '9';
    EXPECT_EQ(LSI_ReadIsoRecord(data, size, &read), LSI_ERR_MALFORMED);
    EXPECT_EQ(read, nullptr);
    EXPECT_NE(std::string(LSI_LastErrorDetail()).find("unknown version"), std::string::npos);
    LSI_Free(data);

    LSI_NistTransaction t{};
    std::strcpy(t.originatingAgency, "ORI123456");
    std::strcpy(t.controlNumber, "TCN1");
    t.compression = LSI_COMPRESSION_WSQ;
    t.fingerCount = 1;
    t.fingers = &view;
    ASSERT_EQ(LSI_WriteNistTransaction(&t, &data, &size), LSI_OK) << LSI_LastErrorDetail();
    LSI_NistTransaction* back = nullptr;
    ASSERT_EQ(LSI_ReadNistTransaction(data, size, &back), LSI_OK) << LSI_LastErrorDetail();
    EXPECT_STREQ(back->originatingAgency, "ORI123456");
    EXPECT_STREQ(back->sourceAgency, "ORI123456");
    EXPECT_STREQ(back->transactionType, "CAR");
    EXPECT_STREQ(back->date, "20270104");
    EXPECT_EQ(back->fingers[0].quality, 55);
    EXPECT_EQ(back->compression, LSI_COMPRESSION_WSQ);
    LSI_FreeNistTransaction(back);
    LSI_Free(data);
    // A text field without its terminator is refused, not read past.
    std::memset(t.controlNumber, 'x', sizeof t.controlNumber);
    EXPECT_EQ(LSI_WriteNistTransaction(&t, &data, &size), LSI_ERR_ARGUMENT);
}

}  // namespace
}  // namespace livescan::records
