#include "device/transport.h"

#include "device/hid_transport.h"

namespace livescan {

namespace {

FrameRead NoFrame(const DeviceLinks&, const FrameRequest&) {
    return FrameRead::Incomplete;
}

BeepResult NoBeep(const DeviceLinks&, std::int32_t) {
    return BeepResult::NoTransport;
}

void NoLink(const DeviceLinks&) {
}

// The finger query does not depend on the transport: it goes to a HID link
// if one is open.
const Transport kNone = {TransportKind::None, NoFrame, NoBeep, AskFingerOfHidLink, NoLink, NoLink};
const Transport kFailed = {TransportKind::Failed, NoFrame, NoBeep, AskFingerOfHidLink, NoLink, NoLink};

}  // namespace

const Transport& NoTransport(TransportKind kind) {
    return kind == TransportKind::Failed ? kFailed : kNone;
}

}  // namespace livescan
