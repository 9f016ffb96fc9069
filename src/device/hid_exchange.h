// The HID command exchange: a 64-byte request frame (with an optional bulk
// run behind it) and the device's 64-byte reply frame (with an optional bulk
// run behind it), each carried as a run of reports over a HidLink.
#pragma once

#include <cstdint>

namespace livescan {

struct HidLink;

constexpr std::uint16_t kHidCmdParams = 0;
constexpr std::uint16_t kHidCmdFrame = 1;
constexpr std::uint16_t kHidCmdFinger = 2;
constexpr std::uint16_t kHidCmdBeep = 3;
constexpr std::uint16_t kHidCmdDeviceInfo = 5;

// The most reply data a frame carries, and what command 1 may bring.
constexpr std::uint32_t kHidReplyDataBytes = 52;
constexpr std::uint32_t kHidFrameCapacity = 92160;

// One command. Every area may be absent; an area without its size, or a size
// without its area, counts as absent.
struct HidRequest {
    std::uint16_t command = 0;
    const void* data = nullptr;  // request data; at most 52 bytes are sent
    std::uint32_t dataLength = 0;
    void* replyData = nullptr;  // receives up to 52 bytes of the reply's data
    std::uint32_t replyCapacity = 0;
    const void* bulkOut = nullptr;  // sent behind the request frame
    std::uint32_t bulkOutLength = 0;
    void* bulkIn = nullptr;  // receives the reply's bulk run, up to its capacity
    std::uint32_t bulkInCapacity = 0;
    std::uint32_t* bulkInTaken = nullptr;  // bulk-in bytes taken; written only when the reply announces a run
};

enum class HidExchangeStatus {
    Answered,  // the device replied; its status is in `deviceStatus`
    NoLink,    // there is no link: nothing was sent
    Busy,      // another exchange is in progress on the link: nothing was sent
    IoFailed,  // writing the request or reading the reply or its bulk run failed or took too long
    Stopped,   // the link's transfers were ended (StopHidLink) before the exchange was done
    BadReply,  // the reply frame does not answer the request (marker, sequence or command)
};

struct HidReply {
    HidExchangeStatus status = HidExchangeStatus::NoLink;
    std::int32_t deviceStatus = 0;  // meaningful when Answered

    bool Answered(std::int32_t withStatus) const {
        return status == HidExchangeStatus::Answered && deviceStatus == withStatus;
    }
    friend bool operator==(const HidReply& a, const HidReply& b) {
        return a.status == b.status && (a.status != HidExchangeStatus::Answered || a.deviceStatus == b.deviceStatus);
    }
};

// One exchange on `link`. Of two overlapping exchanges on one link, one
// proceeds and the other is refused (Busy) at once; an exchange never waits
// for another.
HidReply HidExchange(HidLink* link, const HidRequest& request);

}  // namespace livescan
