#include "device/storage_link.h"

#include <new>

#include "device/maker_marks.h"
#include "device/proxy_client.h"
#include "device/vendor_command.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

StorageLink* NewLink() {
    void* block = Os().Allocate(sizeof(StorageLink));
    if (block == nullptr) return nullptr;
    auto* link = new (block) StorageLink();
    link->stop = Os().NewStopSignal();
    return link;
}

// The block was filled by placement new, so the destructor is called by hand before the memory
// goes back to the platform's allocator.
void FreeLink(StorageLink* link) {
    if (link->stop != kInvalidHandle) Os().CloseHandle(link->stop);
    link->~StorageLink();
    Os().Release(link);
}

}  // namespace

StorageLink* OpenStorageLink(const char* devicePath) {
    StorageLink* link = NewLink();
    if (link == nullptr) return nullptr;
    // Cancelled while the proxy service is asked, the thread frees the link.
    UndoUnlessKept undo([link] { ReleaseStorageLink(link); });
    try {
        link->node = devicePath != nullptr ? devicePath : "";
    } catch (const std::bad_alloc&) {
        return nullptr;  // no memory for the node's name: the link goes with the guard
    }
    const OpenStatus status = Os().OpenDevice(devicePath, link->handle);
    if (status == OpenStatus::Ok) {
        undo.Keep();
        return link;
    }
    link->handle = kInvalidHandle;
    bool proxied = false;
    if (status == OpenStatus::AccessDenied) {
        link->viaProxy = 1;
        proxied = ProxyOpen(link, devicePath);
    }
    undo.Keep();
    if (proxied) return link;
    ReleaseStorageLink(link);
    return nullptr;
}

bool ReleaseStorageLink(StorageLink* link) {
    if (link == nullptr) return true;
    bool result = true;
    if (link->viaProxy) {
        result = ProxyClose(link);
    } else if (link->handle != kInvalidHandle) {
        result = Os().CloseHandle(link->handle);
    }
    // A link whose close failed is freed all the same: no caller can do
    // anything with it, and keeping it would leak.
    FreeLink(link);
    return result;
}

void StopStorageLink(StorageLink* link) {
    if (link != nullptr && link->stop != kInvalidHandle) Os().RaiseStop(link->stop);
}

bool StorageLinkStopped(const StorageLink* link) {
    return link != nullptr && link->stop != kInvalidHandle && Os().StopRaised(link->stop);
}

bool CheckInquiryVendor(StorageLink* link) {
    std::uint8_t block[16] = {};
    block[0] = 0x12;
    block[4] = kInquiryAnswerBytes;
    std::uint8_t answer[kInquiryAnswerBytes] = {};
    if (!ExecuteScsi(link, 1, block, answer, sizeof answer, kInquiryTimeoutSeconds)) return false;
    return InquiryNamesMaker(answer, sizeof answer);
}

}  // namespace livescan
