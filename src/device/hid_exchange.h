// The HID command exchange, HID identification, and the beep and finger
// operations of either transport.
#pragma once

#include <cstdint>

namespace livescan {

struct CaptureContext;
struct HidLink;

// Codes of the exchange itself (a device status is passed on unchanged).
constexpr int kHidNoLink = 0;
constexpr int kHidBadReply = -2;
constexpr int kHidBusy = -14;
constexpr int kHidIoFailed = -15;

constexpr std::uint16_t kHidCmdParams = 0;
constexpr std::uint16_t kHidCmdFrame = 1;
constexpr std::uint16_t kHidCmdFinger = 2;
constexpr std::uint16_t kHidCmdBeep = 3;
constexpr std::uint16_t kHidCmdDeviceInfo = 5;

constexpr std::uint32_t kHidFrameCapacity = 92160;

// One request frame (with optional bulk-out run) and its reply frame (with
// optional bulk-in run). Returns the reply's status or an exchange code.
int HidExchange(HidLink* link, std::uint16_t command, const void* requestData,
                std::uint32_t requestLength, void* replyData, std::uint32_t replyCapacity,
                const void* bulkOut, std::uint32_t bulkOutLength, void* bulkIn,
                std::uint32_t bulkInCapacity, std::uint32_t* bulkInTaken);

// Commands 5 and 0, then SizeFrameBuffers. 1 or 0.
int IdentifyHidSensor(CaptureContext& context, HidLink* link);

// One beep: 1, -4 no device open, -9 refused or failed, -3 no transport.
int SendBeep(CaptureContext& context, std::int32_t beepValue);
// One finger query: -4 with no device open, else the exchange's result.
int QueryFinger(CaptureContext& context);

}  // namespace livescan
