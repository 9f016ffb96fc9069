#include "device/storage_transport.h"

#include <algorithm>

#include "device/storage_discovery.h"
#include "device/storage_link.h"
#include "device/vendor_command.h"

namespace livescan {

namespace {

StorageLink& Storage(DeviceLink& link) {
    return static_cast<StorageLink&>(link);
}

DeviceOpening Open(const DeviceSearch& search) {
    StorageLink* link = FindStorageDevice(search.identity, search.accept, search.consider);
    if (link == nullptr) return {};
    link->transport = &StorageTransport();
    return DeviceOpening{link, true};
}

// The chunk index travels in the parameter's second byte: 256 chunks of at
// most 65536 bytes make a frame of any size a record can announce.
FrameRead ReadFrame(DeviceLink& link, const FrameRequest& request) {
    StorageLink* storage = &Storage(link);
    std::uint32_t remaining = request.imageSize;
    std::uint8_t* position = request.frame;
    for (std::uint32_t chunk = 0; remaining > 0; ++chunk) {
        const std::uint32_t n = std::min(remaining, kMaxCommandBytes);
        remaining -= n;
        const std::uint32_t parameter = request.paramBank + 256u * (chunk & 0xFFu);
        if (!SendVendorCommand(storage, kCmdFrameChunk, parameter, position, n)) {
            return StorageLinkStopped(storage) ? FrameRead::Stopped : FrameRead::LinkFailed;
        }
        position += n;
    }
    return FrameRead::Complete;
}

BeepResult Beep(DeviceLink& link, std::int32_t value) {
    StorageLink* storage = &Storage(link);
    if (SendVendorCommand(storage, kCmdBeep, static_cast<std::uint32_t>(value), nullptr, 0)) {
        return BeepResult::Sounded;
    }
    return StorageLinkStopped(storage) ? BeepResult::Stopped : BeepResult::Failed;
}

// The mass-storage form has no finger sensor: there is nobody to ask.
FingerAnswer AskFinger(DeviceLink&) {
    return FingerAnswer::NoAnswer;
}

void Stop(DeviceLink& link) {
    StopStorageLink(&Storage(link));
}

void Release(DeviceLink* link) {
    if (link != nullptr) ReleaseStorageLink(&Storage(*link));
}

const Transport kStorage = {
    TransportKind::Storage, "mass storage",      Open, ReadFrame, Beep, AskFinger, Stop, Release,
    CloseRule::Counted,     RetryRule::LookAgain};

}  // namespace

const Transport& StorageTransport() {
    return kStorage;
}

}  // namespace livescan
