#include "platform/linux/hid_report_descriptor.h"

#include <array>

namespace livescan::linux_backend {

namespace {

// Limits of the kernel's HID parser (hid-core): what it refuses, a device
// with that descriptor never gets a hidraw node that works.
constexpr std::uint32_t kMaxReportSizeBits = 256;
constexpr std::uint32_t kMaxReportCount = 12288;
constexpr std::uint64_t kMaxReportBits = (16384 - 1) * 8;
constexpr int kGlobalStackDepth = 4;
constexpr int kMaxCollectionDepth = 256;

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : std::uint8_t { kInput = 8, kOutput = 9, kCollection = 10, kFeature = 11, kEndCollection = 12 };
enum GlobalTag : std::uint8_t { kReportSize = 7, kReportId = 8, kReportCount = 9, kPush = 10, kPop = 11 };
constexpr std::uint8_t kLongItemPrefix = 0xFE;

struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

// Bits of each report, by report ID (0: the device numbers none).
struct ReportBits {
    std::array<std::uint64_t, 256> input{};
    std::array<std::uint64_t, 256> output{};
};

std::uint16_t LongestReport(const std::array<std::uint64_t, 256>& bits) {
    std::uint64_t longest = 0;
    for (std::uint64_t b : bits) {
        if (b > longest) longest = b;
    }
    // The ID byte is counted even for a device without numbered reports:
    // that is the length its reports have on the Windows side of the seam.
    return longest == 0 ? 0 : static_cast<std::uint16_t>((longest + 7) / 8 + 1);
}

}  // namespace

bool ParseReportDescriptor(const std::uint8_t* descriptor, std::size_t length, ReportLengths& lengths) {
    lengths = ReportLengths{};
    if (descriptor == nullptr || length == 0 || length > kMaxReportDescriptorBytes) return false;
    Globals globals;
    std::array<Globals, kGlobalStackDepth> stack{};
    int stacked = 0;
    int collections = 0;
    bool numbered = false;
    ReportBits bits;

    std::size_t at = 0;
    while (at < length) {
        const std::uint8_t prefix = descriptor[at];
        if (prefix == kLongItemPrefix) {
            // Long items carry nothing that sizes a report: skip them whole.
            if (length - at < 3) return false;
            const std::size_t dataBytes = descriptor[at + 1];
            if (length - at - 3 < dataBytes) return false;
            at += 3 + dataBytes;
            continue;
        }
        static constexpr std::size_t kDataBytes[4] = {0, 1, 2, 4};
        const std::size_t size = kDataBytes[prefix & 3];
        const std::uint8_t type = (prefix >> 2) & 3;
        const std::uint8_t tag = prefix >> 4;
        if (length - at - 1 < size) return false;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(descriptor[at + 1 + i]) << (8 * i);
        at += 1 + size;

        if (type == kGlobal) {
            switch (tag) {
            case kReportSize:
                if (value > kMaxReportSizeBits) return false;
                globals.reportSize = value;
                break;
            case kReportCount:
                if (value > kMaxReportCount) return false;
                globals.reportCount = value;
                break;
            case kReportId:
                if (value == 0 || value > 255) return false;
                globals.reportId = value;
                numbered = true;
                break;
            case kPush:
                if (stacked == kGlobalStackDepth) return false;
                stack[stacked++] = globals;
                break;
            case kPop:
                if (stacked == 0) return false;
                globals = stack[--stacked];
                break;
            default: break;
            }
        } else if (type == kMain) {
            switch (tag) {
            case kInput:
            case kOutput: {
                std::uint64_t& report = (tag == kInput ? bits.input : bits.output)[globals.reportId];
                report += static_cast<std::uint64_t>(globals.reportSize) * globals.reportCount;
                if (report > kMaxReportBits) return false;
                break;
            }
            case kCollection:
                if (++collections > kMaxCollectionDepth) return false;
                break;
            case kEndCollection:
                if (collections == 0) return false;
                --collections;
                break;
            default: break;
            }
        }
    }
    if (collections != 0) return false;
    lengths.numbered = numbered;
    lengths.inputLength = LongestReport(bits.input);
    lengths.outputLength = LongestReport(bits.output);
    return true;
}

}  // namespace livescan::linux_backend
