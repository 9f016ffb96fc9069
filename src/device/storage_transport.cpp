#include "device/storage_transport.h"

#include <algorithm>

#include "device/hid_transport.h"
#include "device/storage_link.h"
#include "device/vendor_command.h"

namespace livescan {

namespace {

// The chunk index travels in the parameter's second byte: 256 chunks of at
// most 65536 bytes make a frame of any size a record can announce.
FrameRead ReadFrame(const DeviceLinks& links, const FrameRequest& request) {
    std::uint32_t remaining = request.imageSize;
    std::uint8_t* position = request.frame;
    for (std::uint32_t chunk = 0; remaining > 0; ++chunk) {
        const std::uint32_t n = std::min(remaining, kMaxCommandBytes);
        remaining -= n;
        const std::uint32_t parameter = request.paramBank + 256u * (chunk & 0xFFu);
        if (!SendVendorCommand(links.storage, kCmdFrameChunk, parameter, position, n)) {
            return StorageLinkStopped(links.storage) ? FrameRead::Stopped : FrameRead::LinkFailed;
        }
        position += n;
    }
    return FrameRead::Complete;
}

BeepResult Beep(const DeviceLinks& links, std::int32_t value) {
    if (SendVendorCommand(links.storage, kCmdBeep, static_cast<std::uint32_t>(value), nullptr, 0)) {
        return BeepResult::Sounded;
    }
    return StorageLinkStopped(links.storage) ? BeepResult::Stopped : BeepResult::Failed;
}

void Release(const DeviceLinks& links) {
    ReleaseStorageLink(links.storage);
}

void Stop(const DeviceLinks& links) {
    StopStorageLink(links.storage);
}

// The mass-storage form has no finger sensor: the question goes to a HID
// device if one is open beside it, and finds nobody to ask otherwise.
const Transport kStorage = {TransportKind::Storage, ReadFrame, Beep, AskFingerOfHidLink, Release, Stop};

}  // namespace

const Transport& StorageTransport() {
    return kStorage;
}

}  // namespace livescan
