// The report lengths of a HID device, computed from its report descriptor
// the way the Windows HID parser reports them (HidP_GetCaps): the longest
// input and output report in bytes, with the report-ID byte counted whether
// or not the device numbers its reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace livescan::linux_backend {

// The kernel keeps descriptors of at most this many bytes.
constexpr std::size_t kMaxReportDescriptorBytes = 4096;

struct ReportLengths {
    bool numbered = false;          // Report ID items: every report starts with its ID
    std::uint16_t inputLength = 0;  // 0: no input report
    std::uint16_t outputLength = 0;
};

// False for a descriptor the kernel's own parser would refuse: an item
// that runs past the end, a report ID of 0 or above 255, a report size
// above 256 bits or a count above 12288, a report longer than 16383 bytes,
// an unbalanced push, pop or collection, or more than kMaxReportDescriptorBytes.
// Nothing beyond `length` bytes is read.
bool ParseReportDescriptor(const std::uint8_t* descriptor, std::size_t length, ReportLengths& lengths);

}  // namespace livescan::linux_backend
