// ANSI/NIST-ITL 1-2011 transactions: the Type-1 and Type-14 fields back as
// written, the layout of the tagged fields, and malformed ones refused.
#include <gtest/gtest.h>

#include <string>

#include "image_api/status.h"
#include "records/nist_transaction.h"
#include "test_images.h"

namespace livescan::records {
namespace {

using testing::Finger;

struct Sample {
    std::vector<std::uint8_t> a = Finger(4), b = Finger(5);
    NistHeader header;
    std::vector<ViewIn> views;
    Sample() {
        header.transactionType = "CAR";
        header.date = "20261231";
        header.destinationAgency = "DEST00001";
        header.originatingAgency = "ORIG00001";
        header.controlNumber = "TCN-0001-A";
        header.sourceAgency = "SRC00001";
        header.compression = Compression::Wsq;
        ViewIn v;
        v.fields.position = 1;
        v.fields.quality = 64;
        v.fields.qualityVendor = 0x1234;
        v.fields.qualityAlgorithm = 42;
        v.fields.time = {2026, 12, 30, 10, 0, 0, 0};
        v.image = {a.data(), 256, 360, 500};
        views.push_back(v);
        v.fields.position = 6;
        v.fields.quality = kQualityNone;
        v.fields.time = {};
        v.image = {b.data(), 256, 360, 500};
        views.push_back(v);
    }
};

TEST(NistTransaction, EveryFieldReadsBackAsWritten) {
    const Sample s;
    for (Compression c : {Compression::Raw, Compression::Png, Compression::Jpeg2000, Compression::Wsq}) {
        NistHeader h = s.header;
        h.compression = c;
        std::vector<std::uint8_t> file;
        ASSERT_EQ(WriteNistTransaction(h, s.views, "20000101", file), Status::Ok) << image::LastDetail();
        NistHeader back;
        std::vector<ViewOut> views;
        ASSERT_EQ(ReadNistTransaction(file.data(), file.size(), back, views), Status::Ok) << image::LastDetail();
        EXPECT_EQ(back.transactionType, "CAR");
        EXPECT_EQ(back.date, "20261231");
        EXPECT_EQ(back.destinationAgency, "DEST00001");
        EXPECT_EQ(back.originatingAgency, "ORIG00001");
        EXPECT_EQ(back.controlNumber, "TCN-0001-A");
        EXPECT_EQ(back.sourceAgency, "SRC00001");
        EXPECT_EQ(back.compression, c);
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0].fields.position, 1);
        EXPECT_EQ(views[0].fields.quality, 64);
        EXPECT_EQ(views[0].fields.qualityVendor, 0x1234);
        EXPECT_EQ(views[0].fields.qualityAlgorithm, 42);
        EXPECT_EQ(views[0].fields.time.year, 2026);
        EXPECT_EQ(views[0].fields.time.month, 12);
        EXPECT_EQ(views[0].fields.time.day, 30);
        EXPECT_EQ(views[1].fields.position, 6);
        EXPECT_EQ(views[1].fields.quality, kQualityNone);
        EXPECT_EQ(views[1].fields.time.day, 31);  // the transaction's date
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(views[i].fields.viewNumber, i + 1);  // the IDC
            EXPECT_EQ(views[i].image.ppi, 500);
            const std::vector<std::uint8_t>& pixels = i == 0 ? s.a : s.b;
            testing::ExpectImageKept(c, pixels, views[i].image);
        }
    }
}

TEST(NistTransaction, TheTaggedFieldsAreLaidOutAsTheStandardSays) {
    const Sample s;
    std::vector<std::uint8_t> file;
    ASSERT_EQ(WriteNistTransaction(s.header, s.views, "20000101", file), Status::Ok);
    const std::string text(file.begin(), file.end());
    // Type-1: LEN counts the record's bytes including its FS.
    const std::size_t fs = text.find('\x1C');
    ASSERT_NE(fs, std::string::npos);
    EXPECT_EQ(text.substr(0, 6), "1.001:");
    EXPECT_EQ(std::stoul(text.substr(6)), fs + 1);
    EXPECT_NE(text.find("\x1D"
                        "1.002:0500\x1D"),
              std::string::npos);
    EXPECT_NE(text.find("\x1D"
                        "1.003:1\x1F"
                        "2\x1E"
                        "14\x1F"
                        "1\x1E"
                        "14\x1F"
                        "2\x1D"),
              std::string::npos);
    EXPECT_NE(text.find("\x1D"
                        "1.011:19.69\x1D"
                        "1.012:19.69\x1C"),
              std::string::npos);
    // Type-14: the fields the first finger has, in order, DATA last.
    const std::string type14 = text.substr(fs + 1);
    EXPECT_EQ(type14.substr(0, 7), "14.001:");
    const char* in_order[] = {"14.002:1\x1D",
                              "14.003:0\x1D",
                              "14.004:SRC00001\x1D",
                              "14.005:20261230\x1D",
                              "14.006:256\x1D",
                              "14.007:360\x1D",
                              "14.008:1\x1D",
                              "14.009:500\x1D",
                              "14.010:500\x1D",
                              "14.011:WSQ20\x1D",
                              "14.012:8\x1D",
                              "14.013:1\x1D",
                              "14.024:1\x1F"
                              "64\x1F"
                              "1234\x1F"
                              "42\x1D",
                              "14.999:\xFF\xA0"};
    std::size_t at = 0;
    for (const char* field : in_order) {
        const std::size_t found = type14.find(field, at);
        ASSERT_NE(found, std::string::npos) << field;
        at = found;
    }
}

TEST(NistTransaction, RefusesMalformedTransactionsWithTheReason) {
    const Sample s;
    std::vector<std::uint8_t> good;
    ASSERT_EQ(WriteNistTransaction(s.header, s.views, "20000101", good), Status::Ok);
    const std::string text(good.begin(), good.end());
    const std::size_t type14 = text.find('\x1C') + 1;
    struct Case {
        const char* name;
        std::string (*mutate)(std::string, std::size_t);
        const char* reason;
    };
    const Case cases[] = {
        {"no Type-1", [](std::string t, std::size_t) { return t.substr(1); }, "1.001:"},
        {"a LEN past the data", [](std::string t, std::size_t) { return t.insert(6, "999"); }, "runs past the data"},
        {"more records listed than there are",
         [](std::string t, std::size_t) {
             const std::size_t at = t.find(
                 "1.003:1\x1F"
                 "2");
             t[at + 8] = '3';
             return t;
         },
         "says 3 records follow, but lists 2"},
        {"a Type-14 field past its record's end",
         [](std::string t, std::size_t at) {
             // The first Type-14's LEN shortened by one: its FS is no longer at its end.
             const std::size_t digits = t.find('\x1D', at) - (at + 7);
             std::string len = t.substr(at + 7, digits);
             len = std::to_string(std::stoul(len) - 1);
             return t.replace(at + 7, digits, len);
         },
         "does not end with a file separator"},
        {"an unknown compression",
         [](std::string t, std::size_t at) {
             const std::size_t f = t.find("WSQ20", at);
             return t.replace(f, 5, "XYZ20");
         },
         "compression XYZ20"},
        {"a WSQ stream broken inside",
         [](std::string t, std::size_t at) {
             const std::size_t f = t.find("14.999:", at);
             t[f + 7 + 3] = static_cast<char>(0xB5);
             return t;
         },
         "bad marker"},
    };
    for (const Case& c : cases) {
        const std::string bad = c.mutate(text, type14);
        NistHeader h;
        std::vector<ViewOut> views;
        EXPECT_NE(ReadNistTransaction(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size(), h, views),
                  Status::Ok)
            << c.name;
        EXPECT_NE(std::string(image::LastDetail()).find(c.reason), std::string::npos)
            << c.name << ": " << image::LastDetail();
        EXPECT_TRUE(views.empty()) << c.name;
    }
}

}  // namespace
}  // namespace livescan::records
