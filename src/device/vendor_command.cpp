#include "device/vendor_command.h"

#include <mutex>

#include "device/operation_bound.h"
#include "device/proxy_client.h"
#include "device/storage_link.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

constexpr std::uint8_t kAnnouncedBlockLength = 10;

// The handle for the next pass-through on a direct link, counted as in use;
// kInvalidHandle when there is none. A handle left with an abandoned command
// is replaced by the node opened again, once no other command uses it, and
// not for a link being stopped (whose commands all fail anyway).
OsHandle TakeHandle(StorageLink* link) {
    std::lock_guard hold(link->handleGuard);
    if (link->reopen) {
        if (link->commands > 0 || StorageLinkStopped(link)) return kInvalidHandle;
        if (link->handle != kInvalidHandle) Os().CloseHandle(link->handle);
        link->handle = kInvalidHandle;
        link->reopen = false;
        OsHandle reopened = kInvalidHandle;
        if (Os().OpenDevice(link->node.c_str(), reopened) == OpenStatus::Ok) link->handle = reopened;
    }
    if (link->handle == kInvalidHandle) return kInvalidHandle;
    ++link->commands;
    return link->handle;
}

void GiveBack(StorageLink* link, IoStatus status) {
    std::lock_guard hold(link->handleGuard);
    --link->commands;
    if (status == IoStatus::Abandoned) link->reopen = true;
}

}  // namespace

// Computed in 64 bits so that a large timeout cannot wrap: 8 s gives 13000 ms. The cap stays one
// below kNoTimeLimit, so a finite timeout never turns into an endless wait.
std::uint32_t CommandWaitMs(std::uint32_t timeoutSeconds) {
    const std::uint64_t ms = static_cast<std::uint64_t>(timeoutSeconds) * 1000u + kCommandMarginMs;
    return ms < kNoTimeLimit ? static_cast<std::uint32_t>(ms) : kNoTimeLimit - 1;
}

bool SendVendorCommand(StorageLink* link, std::uint16_t code, std::uint32_t parameter, void* data,
                       std::uint32_t length) {
    std::uint8_t block[16] = {};
    block[0] = 0xFF;
    block[1] = static_cast<std::uint8_t>(code & 0xFF);
    // Only the low byte of the code is sent; bit 15 serves here to choose the direction. The
    // parameter follows low byte first: bank 1, chunk 2 is 513, sent as 1, 2, 0, 0.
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
    ScsiRequest request;
    for (int i = 0; i < 16; ++i) request.cdb[i] = block[i];
    request.cdbLength = kAnnouncedBlockLength;
    request.dataIn = direction == 1;
    request.data = data;
    request.length = length;
    request.timeoutSeconds = timeoutSeconds;
    const OsHandle handle = TakeHandle(link);
    if (handle == kInvalidHandle) return false;
    // A thread cancelled in the pass-through leaves the command with the
    // device, as far as the link can tell.
    UndoUnlessKept leftIfCancelled([link] { GiveBack(link, IoStatus::Abandoned); });
    std::uint32_t moved = 0;
    const IoStatus status = Os().ScsiPassThrough(
        handle, request, BoundedWait(CommandWaitMs(timeoutSeconds), link->stop), link->stop, moved);
    leftIfCancelled.Keep();
    GiveBack(link, status);
    if (status != IoStatus::Done) return false;
    if (received != nullptr) *received = moved;
    return true;
}

}  // namespace livescan
