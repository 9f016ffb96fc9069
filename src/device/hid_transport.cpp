#include "device/hid_transport.h"

#include <algorithm>

#include "device/hid_exchange.h"
#include "device/hid_identification.h"
#include "device/hid_link.h"
#include "device/sensor_identity.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

constexpr std::uint32_t kScratchBytes = 128;
constexpr std::int32_t kNoFingerStatus = -5;

HidLink* Hid(DeviceLink& link) {
    return &static_cast<HidLink&>(link);
}

// The first device of the maker's identifiers is the one: when it cannot be
// prepared, identified or used, no other is tried.
DeviceOpening Open(const DeviceSearch& search) {
    const HidLinkOpening opening = OpenHidLink(search.consider);
    if (opening.link == nullptr) return DeviceOpening{nullptr, opening.matched};
    // Cancelled while the device is asked, the thread closes it behind it.
    UndoUnlessKept undo([&] { FreeHidLink(opening.link); });
    const bool identified = IdentifyHidSensor(opening.link, search.identity);
    undo.Keep();
    if (!identified || !search.accept(search.identity)) {
        FreeHidLink(opening.link);
        return DeviceOpening{nullptr, true};
    }
    opening.link->transport = &HidTransport();
    return DeviceOpening{opening.link, true};
}

FrameRead ReadFrame(DeviceLink& link, const FrameRequest& request) {
    std::uint32_t taken = 0;
    HidRequest exchange;
    exchange.command = kHidCmdFrame;
    exchange.bulkIn = request.frame;
    exchange.bulkInCapacity = std::min(kHidFrameCapacity, request.imageSize);
    exchange.bulkInTaken = &taken;
    const HidReply reply = HidExchange(Hid(link), exchange);
    if (reply.status == HidExchangeStatus::Stopped) return FrameRead::Stopped;
    // A status of 0 or more is a frame; a run shorter than the frame would
    // leave the previous frame's bytes in the rest of the buffer: not a frame.
    const bool whole =
        reply.status == HidExchangeStatus::Answered && reply.deviceStatus >= 0 && taken >= request.imageSize;
    return whole ? FrameRead::Complete : FrameRead::Incomplete;
}

BeepResult Beep(DeviceLink& link, std::int32_t value) {
    const std::uint8_t data[3] = {static_cast<std::uint8_t>(value), 0, 0};
    std::uint8_t scratch[kScratchBytes] = {};
    std::uint32_t taken = 0;
    HidRequest exchange;
    exchange.command = kHidCmdBeep;
    exchange.data = data;
    exchange.dataLength = sizeof data;
    exchange.bulkIn = scratch;
    exchange.bulkInCapacity = sizeof scratch;
    exchange.bulkInTaken = &taken;
    // The reply comes once the beeper has sounded; only status 0 says it did.
    const HidReply reply = HidExchange(Hid(link), exchange);
    if (reply.status == HidExchangeStatus::Stopped) return BeepResult::Stopped;
    return reply.Answered(0) ? BeepResult::Sounded : BeepResult::Failed;
}

// Command 2: the device answers with a positive status for a finger and -5
// for none.
FingerAnswer AskFinger(DeviceLink& link) {
    std::uint8_t scratch[kScratchBytes] = {};
    std::uint32_t taken = 0;
    HidRequest exchange;
    exchange.command = kHidCmdFinger;
    exchange.bulkIn = scratch;
    exchange.bulkInCapacity = sizeof scratch;
    exchange.bulkInTaken = &taken;
    const HidReply reply = HidExchange(Hid(link), exchange);
    if (reply.status != HidExchangeStatus::Answered) return FingerAnswer::Failed;
    if (reply.deviceStatus > 0) return FingerAnswer::Present;
    if (reply.deviceStatus == kNoFingerStatus) return FingerAnswer::Absent;
    return reply.deviceStatus == 0 ? FingerAnswer::NoAnswer : FingerAnswer::Failed;
}

void Stop(DeviceLink& link) {
    StopHidLink(Hid(link));
}

void Release(DeviceLink* link) {
    if (link != nullptr) FreeHidLink(Hid(*link));
}

const Transport kHid = {TransportKind::Hid, "HID", Open,    ReadFrame,         Beep,
                        AskFinger,          Stop,  Release, CloseRule::AtOnce, RetryRule::SameLink};

}  // namespace

const Transport& HidTransport() {
    return kHid;
}

}  // namespace livescan
