// Vendor SCSI commands over a storage link.
#pragma once

#include <cstdint>

namespace livescan {

struct StorageLink;

constexpr std::uint32_t kMaxCommandBytes = 65536;
constexpr std::uint32_t kVendorTimeoutSeconds = 3600;
constexpr std::uint32_t kInquiryTimeoutSeconds = 8;

// How long the library waits for a command given `timeoutSeconds`: its own
// time limit, which the device (or the proxy service, which gives the device
// the same limit) keeps, and a margin so that a late but valid answer is not
// cut off.
constexpr std::uint32_t kCommandMarginMs = 5000;
std::uint32_t CommandWaitMs(std::uint32_t timeoutSeconds);

constexpr std::uint16_t kCmdProductString = 0x8000;
constexpr std::uint16_t kCmdDeviceInfo = 0x8002;
constexpr std::uint16_t kCmdFrameChunk = 0x8004;
constexpr std::uint16_t kCmdParams = 0x8009;
constexpr std::uint16_t kCmdBeep = 0x0008;

// Sends vendor command `code` (bit 15: data from the device) with its 32-bit
// parameter. False on any failure, also when an answer from the device is
// known to be shorter than `length`.
bool SendVendorCommand(StorageLink* link, std::uint16_t code, std::uint32_t parameter, void* data,
                       std::uint32_t length);

// Carries a 16-byte command block (10 bytes announced) with its data over the
// link: the pass-through on a direct link, the proxy service otherwise.
// False without sending anything when the link is null, `length` exceeds 65536,
// or `data` and `length` are not given together. A command succeeds only
// when the device ended it with good status. `received` (may be null) gets
// the bytes that arrived in `data`: what the proxy's reply carried, or what
// the pass-through reports the device moved.
bool ExecuteScsi(StorageLink* link, int direction, const std::uint8_t block[16], void* data, std::uint32_t length,
                 std::uint32_t timeoutSeconds, std::uint32_t* received = nullptr);

}  // namespace livescan
