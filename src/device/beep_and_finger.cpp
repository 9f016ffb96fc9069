// The beeper, over either transport, and the finger query, over HID.
#include <cstring>
#include <shared_mutex>

#include "capture/capture_context.h"
#include "device/hid_exchange.h"
#include "device/hid_link.h"
#include "device/vendor_command.h"

namespace livescan {

namespace {
constexpr std::uint32_t kScratchBytes = 128;
}

int SendBeep(CaptureContext& context, std::int32_t beepValue) {
    SharedLinkHold hold(context.linkGuard);
    if (!AnyLinkOpen(context)) return -4;
    switch (context.transport.load()) {
    case TransportKind::Storage:
        return SendVendorCommand(context.storageLink, kCmdBeep, static_cast<std::uint32_t>(beepValue),
                                 nullptr, 0) == 1
                   ? 1
                   : -9;
    case TransportKind::Hid: {
        // Without a HID link the exchange answers 0, which would read as a
        // beep that sounded; the link can be gone while a storage link is
        // open (a Close on the HID transport leaves the storage side alone).
        HidLink* link = ActiveHidLink.load();
        if (link == nullptr) return -9;
        const std::uint8_t request[3] = {static_cast<std::uint8_t>(beepValue), 0, 0};
        std::uint8_t scratch[kScratchBytes] = {};
        std::uint32_t taken = 0;
        return HidExchange(link, kHidCmdBeep, request, sizeof request, nullptr, 0, nullptr, 0, scratch,
                           sizeof scratch, &taken) == 0
                   ? 1
                   : -9;
    }
    default:
        return -3;
    }
}

int QueryFinger(CaptureContext& context) {
    SharedLinkHold hold(context.linkGuard);
    if (!AnyLinkOpen(context)) return -4;
    std::uint8_t scratch[kScratchBytes] = {};
    std::uint32_t taken = 0;
    return HidExchange(ActiveHidLink.load(), kHidCmdFinger, nullptr, 0, nullptr, 0, nullptr, 0, scratch,
                       sizeof scratch, &taken);
}

}  // namespace livescan
