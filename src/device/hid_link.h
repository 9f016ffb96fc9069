// One opened HID capture device and its report I/O.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace livescan {

constexpr std::uint16_t kHidVendorId = 0x5A3C;
constexpr std::uint16_t kHidProductId = 0x1302;

struct HidLink {
    OsHandle handle = kInvalidHandle;
    std::atomic<std::int32_t> busy{0};     // an exchange is in progress
    std::uint8_t sequence = 0;             // of the next request
    std::uint16_t outputReportLength = 0;  // report-ID byte included
    std::uint16_t inputReportLength = 0;
    std::uint8_t* outputReport = nullptr;  // one allocation for both reports
    std::uint8_t* inputReport = nullptr;   // right after the output report
};

// What looking for the maker's HID device found.
struct HidLinkOpening {
    HidLink* link = nullptr;  // the device, its reports prepared; null otherwise
    bool matched = false;     // a device of the maker's identifiers was found (prepared or not)
};

// Finds the first present HID interface with the maker's vendor and product
// identifiers, opens it and prepares its reports. The first matching device
// is the one: when it cannot be prepared, no other is tried. No link when no
// memory can be had for one, or the interfaces cannot be listed.
HidLinkOpening OpenHidLink();
// Closes the handle and frees the link and its reports; null is ignored.
void FreeHidLink(HidLink* link);

// Learns the report lengths and obtains the report buffers. False when the
// capabilities cannot be had, a length is 1 or less, or no memory.
bool PrepareReports(HidLink* link);
// One output report of `count` (at most a report's payload) data bytes; a
// count of 0 writes nothing. False when the write fails or is short.
bool WriteReport(HidLink* link, const std::uint8_t* data, std::uint32_t count);
// A run as consecutive reports, the last one filled up with zeros.
bool WriteReports(HidLink* link, const std::uint8_t* data, std::uint32_t length);
// One input report, handing over its first `count` data bytes (none when
// `destination` is null). False when the read fails or is short.
bool ReadReport(HidLink* link, std::uint8_t* destination, std::uint32_t count);
// The whole run of `length` bytes the device sends, as many reports as it
// takes, handing over what fits `capacity`; the rest is read and dropped.
// `taken` (may be null) counts the bytes handed over.
bool ReadReports(HidLink* link, std::uint32_t length, std::uint8_t* destination, std::uint32_t capacity,
                 std::uint32_t* taken);

}  // namespace livescan
