// Report lengths from report descriptors, as the Windows HID parser gives
// them: the longest report of each direction in bytes, the report-ID byte
// counted whether or not the device numbers its reports.
#include <cstdint>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/hid_report_descriptor.h"
#include "testbed.h"

namespace livescan::linux_backend {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct DescriptorCase {
    const char* name;
    Bytes descriptor;
    bool accepted;
    bool numbered;
    std::uint16_t input;
    std::uint16_t output;
};

// A case is named by its name alone, in the test's name too (not by its
// bytes, pointers among them, which differ from run to run).
void PrintTo(const DescriptorCase& c, std::ostream* out) {
    *out << c.name;
}

// A boot keyboard (8 input bytes, a 5-bit and a 3-bit output field), a
// mouse with report ID 1 (3 bits, 5 bits of padding and two 8-bit axes),
// and the vendor descriptors the test beds use.
const Bytes kKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
                         0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
                         0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
                         0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
const Bytes kMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x85, 0x01, 0x05,
                      0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01,
                      0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09,
                      0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

Bytes Cut(Bytes d, std::size_t keep) {
    d.resize(keep);
    return d;
}

std::vector<DescriptorCase> Cases() {
    const Bytes vendor64 = linux_test::VendorDescriptor(64, 64);
    return {
        {"vendor_64", vendor64, true, false, 65, 65},
        {"vendor_1024_in_8_out", linux_test::VendorDescriptor(1024, 8), true, false, 1025, 9},
        {"vendor_numbered", linux_test::VendorDescriptor(63, 20, 9), true, true, 64, 21},
        {"boot_keyboard", kKeyboard, true, false, 9, 2},
        {"mouse_with_report_id", kMouse, true, true, 4, 0},
        // Two input reports of 10 and 40 bytes: the longer one counts.
        {"two_reports",
         {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95,
          0x0A, 0x81, 0x02, 0x85, 0x02, 0x95, 0x28, 0x81, 0x02, 0xC0},
         true,
         true,
         41,
         0},
        // Push saves the size and count; pop brings them back for the output.
        {"push_and_pop", {0x75, 0x08, 0x95, 0x04, 0xA4, 0x95, 0x30, 0x81, 0x02, 0xB4, 0x91, 0x02}, true, false, 49, 5},
        // A long item is skipped whole, its data never taken for items.
        {"long_item", {0xFE, 0x02, 0x10, 0x75, 0x08, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02}, true, false, 3, 0},
        {"cut_in_an_item", Cut(vendor64, vendor64.size() - 4), false, false, 0, 0},
        {"cut_in_a_long_item", {0xFE, 0x05, 0x10, 0x01, 0x02}, false, false, 0, 0},
        {"report_id_0", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, false, false, 0, 0},
        {"report_id_256", {0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, false, false, 0, 0},
        {"report_size_257", {0x76, 0x01, 0x01, 0x95, 0x01, 0x81, 0x02}, false, false, 0, 0},
        {"count_12289", {0x75, 0x01, 0x96, 0x01, 0x30, 0x81, 0x02}, false, false, 0, 0},
        // 256 bits a field, 12288 fields: far past the longest report.
        {"report_too_long", {0x76, 0x00, 0x01, 0x96, 0x00, 0x30, 0x81, 0x02}, false, false, 0, 0},
        // 32-bit sizes and counts that would overflow a 32-bit product.
        {"huge_size", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}, false, false, 0, 0},
        {"pop_without_push", {0xB4}, false, false, 0, 0},
        {"five_pushes", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4}, false, false, 0, 0},
        {"collection_not_closed", {0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, false, false, 0, 0},
        {"end_without_collection", {0xC0}, false, false, 0, 0},
        {"empty", {}, false, false, 0, 0},
        {"over_4096_bytes", Bytes(4097, 0x00), false, false, 0, 0},
    };
}

class ReportDescriptor : public testing::TestWithParam<DescriptorCase> {};

TEST_P(ReportDescriptor, GivesTheWindowsLengths) {
    const DescriptorCase& c = GetParam();
    // Exactly its size on the heap: a read past the end is a read past the block.
    std::vector<std::uint8_t> exact(c.descriptor);
    ReportLengths lengths;
    lengths.inputLength = 77;  // what a refusal must not leave behind
    const bool accepted = ParseReportDescriptor(exact.empty() ? nullptr : exact.data(), exact.size(), lengths);
    ASSERT_EQ(accepted, c.accepted);
    EXPECT_EQ(lengths.numbered, c.numbered);
    EXPECT_EQ(lengths.inputLength, c.input);
    EXPECT_EQ(lengths.outputLength, c.output);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ReportDescriptor, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DescriptorCase>& test) { return test.param.name; });

}  // namespace
}  // namespace livescan::linux_backend
