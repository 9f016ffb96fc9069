#include "device/vendor_command.h"

#include "device/operation_bound.h"
#include "device/proxy_client.h"
#include "device/storage_link.h"
#include "platform/platform.h"

namespace livescan {

namespace {
constexpr std::uint8_t kAnnouncedBlockLength = 10;
}

std::uint32_t CommandWaitMs(std::uint32_t timeoutSeconds) {
    const std::uint64_t ms = static_cast<std::uint64_t>(timeoutSeconds) * 1000u + kCommandMarginMs;
    return ms < kNoTimeLimit ? static_cast<std::uint32_t>(ms) : kNoTimeLimit - 1;
}

bool SendVendorCommand(StorageLink* link, std::uint16_t code, std::uint32_t parameter, void* data,
                       std::uint32_t length) {
    std::uint8_t block[16] = {};
    block[0] = 0xFF;
    block[1] = static_cast<std::uint8_t>(code & 0xFF);
    block[2] = static_cast<std::uint8_t>(parameter);
    block[3] = static_cast<std::uint8_t>(parameter >> 8);
    block[4] = static_cast<std::uint8_t>(parameter >> 16);
    block[5] = static_cast<std::uint8_t>(parameter >> 24);
    const int direction = (code & 0x8000) != 0 ? 1 : 0;
    std::uint32_t received = 0;
    if (!ExecuteScsi(link, direction, block, data, length, kVendorTimeoutSeconds, &received)) return false;
    // Every vendor answer has a fixed size, the one asked for. One that stops
    // short leaves an earlier answer's bytes behind it in the caller's area:
    // in a frame chunk, pixels of another frame.
    return direction == 0 || received == length;
}

bool ExecuteScsi(StorageLink* link, int direction, const std::uint8_t block[16], void* data, std::uint32_t length,
                 std::uint32_t timeoutSeconds, std::uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (link == nullptr || length > kMaxCommandBytes) return false;
    if ((data == nullptr) != (length == 0)) return false;
    // No command is begun once the operation bounding this thread is over.
    if (OperationOver()) return false;
    if (link->viaProxy) return ProxyExecute(link, direction, block, data, length, timeoutSeconds, received);
    if (link->handle == kInvalidHandle) return false;
    ScsiRequest request;
    for (int i = 0; i < 16; ++i) request.cdb[i] = block[i];
    request.cdbLength = kAnnouncedBlockLength;
    request.dataIn = direction == 1;
    request.data = data;
    request.length = length;
    request.timeoutSeconds = timeoutSeconds;
    std::uint32_t moved = 0;
    if (Os().ScsiPassThrough(link->handle, request, BoundedWait(CommandWaitMs(timeoutSeconds), link->stop), link->stop,
                             moved) != IoStatus::Done) {
        return false;
    }
    if (received != nullptr) *received = moved;
    return true;
}

}  // namespace livescan
