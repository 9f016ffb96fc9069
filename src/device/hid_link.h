// One opened HID capture device and its report I/O.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/maker_marks.h"
#include "device/transport.h"
#include "platform/owned_locks.h"
#include "platform/platform.h"

namespace livescan {

// How long the device may take. A reply frame comes within 3 s of its
// request (a beep's within 5 s: the device answers once the beeper has
// sounded); the reports of a run follow each other at the bus rate, so a gap
// of 1 s means the device has stopped; a report is written within 1 s.
constexpr std::uint32_t kHidReplyMs = 3000;
constexpr std::uint32_t kHidBeepReplyMs = 5000;
constexpr std::uint32_t kHidNextReportMs = 1000;
constexpr std::uint32_t kHidWriteMs = 1000;

struct HidLink : DeviceLink {
    OsHandle handle = kInvalidHandle;
    OsHandle stop = kInvalidHandle;        // raised to end the link's transfers (Close)
    OwnedMutex busy;                       // held by the exchange in progress
    std::uint8_t sequence = 0;             // of the next request
    bool outOfStep = false;                // an exchange was cut off: reports of it may still come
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
// memory can be had for one, or the interfaces cannot be listed. Interfaces
// `consider` refuses (when given) are not opened at all.
HidLinkOpening OpenHidLink(const InterfaceFilter& consider = {});
// Closes the handle and the stop signal and frees the link and its reports;
// null is ignored.
void FreeHidLink(HidLink* link);
// Ends the link's transfers, from any thread: those in flight and those to
// come fail at once. The link stays valid until it is freed.
void StopHidLink(HidLink* link);
// True once the link's transfers were ended by StopHidLink.
bool HidLinkStopped(const HidLink* link);

// Reads and drops the reports the device still sends (the rest of a reply
// to an exchange that was cut off), until none has come for a moment, for at
// most a few seconds.
void DrainStaleReports(HidLink* link);
// Learns the report lengths and obtains the report buffers. False when the
// capabilities cannot be had, a length is 1 or less, or no memory.
bool PrepareReports(HidLink* link);
// One output report of `count` (at most a report's payload) data bytes; a
// count of 0 writes nothing. False when the write fails, is short or takes
// more than kHidWriteMs.
bool WriteReport(HidLink* link, const std::uint8_t* data, std::uint32_t count);
// A run as consecutive reports, the last one filled up with zeros.
bool WriteReports(HidLink* link, const std::uint8_t* data, std::uint32_t length);
// One input report within `timeoutMs`, handing over its first `count` data
// bytes (none when `destination` is null). False when the read fails, is
// short or does not come in time.
bool ReadReport(HidLink* link, std::uint8_t* destination, std::uint32_t count, std::uint32_t timeoutMs);
// The whole run of `length` bytes the device sends, as many reports as it
// takes, handing over what fits `capacity`; the rest is read and dropped.
// The first report must come within `firstMs`, each later one within
// kHidNextReportMs of the one before. `taken` (may be null) counts the bytes
// handed over.
bool ReadReports(HidLink* link, std::uint32_t length, std::uint8_t* destination, std::uint32_t capacity,
                 std::uint32_t* taken, std::uint32_t firstMs);

}  // namespace livescan
