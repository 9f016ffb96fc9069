// One opened HID capture device and its report I/O.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace livescan {

struct CaptureContext;

constexpr std::uint16_t kHidVendorId = 0x5A3C;
constexpr std::uint16_t kHidProductId = 0x1302;

struct HidLink {
    OsHandle handle = kInvalidHandle;
    std::atomic<std::int32_t> busy{0};      // an exchange is in progress
    std::uint8_t sequence = 0;              // of the next request
    std::uint16_t outputReportLength = 0;   // report-ID byte included
    std::uint16_t inputReportLength = 0;
    std::uint8_t* outputReport = nullptr;   // one allocation for both reports
    std::uint8_t* inputReport = nullptr;    // right after the output report
};

// The open HID link, null when none is open.
extern std::atomic<HidLink*> ActiveHidLink;

// Finds the maker's HID device, prepares its reports and identifies it;
// replaces any link open before. 1, or 0 with ActiveHidLink empty.
int OpenHidDevice(CaptureContext& context);
// Frees the open link, if any. Always 1.
int CloseHidDevice();

int PrepareReports(HidLink* link);
int WriteReport(HidLink* link, const std::uint8_t* data, std::uint32_t count);
int WriteReports(HidLink* link, const std::uint8_t* data, std::uint32_t length);
int ReadReport(HidLink* link, std::uint8_t* destination, std::uint32_t count);
int ReadReports(HidLink* link, std::uint32_t length, std::uint8_t* destination,
                std::uint32_t capacity, std::uint32_t* taken);

}  // namespace livescan
