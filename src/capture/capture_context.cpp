#include "capture/capture_context.h"

#include <cstring>
#include <new>

#include "capture/session.h"
#include "device/hid_link.h"
#include "device/storage_link.h"
#include "platform/platform.h"

namespace livescan {

std::uint8_t DeviceInfo[kDeviceInfoBytes] = {};

CaptureContext::CaptureContext() {
    UpdateToneCurve(*this, true);
}

CaptureContext::~CaptureContext() {
    // Unload: count down and, at zero, stop, wait and release the storage
    // link, then free the frame buffers. A link still counted open by a host
    // that never closed it is released too: nothing outlives the context.
    CloseStorage(*this, true);
    std::unique_lock<std::shared_mutex> hold(linkGuard);
    ReleaseStorageLink(storageLink);
    storageLink = nullptr;
    openCount = 0;
    Os().Release(rawFrame);
    Os().Release(workBuffer);
    rawFrame = nullptr;
    workBuffer = nullptr;
    rawFrameSize = 0;
}

bool AnyLinkOpen(const CaptureContext& context) {
    return context.storageLink != nullptr || ActiveHidLink.load() != nullptr;
}

namespace {
// Aligned raw storage so that the context can be destroyed and built again
// in place by ResetProcessState; the library itself builds it once at load
// and destroys it once at unload.
alignas(CaptureContext) unsigned char contextStorage[sizeof(CaptureContext)];

struct ContextLifetime {
    ContextLifetime() {
        Os();  // built first, so that it outlives the context at unload
        new (contextStorage) CaptureContext();
    }
    ~ContextLifetime() { TheContext().~CaptureContext(); }
};
}  // namespace

CaptureContext& TheContext() {
    return *std::launder(reinterpret_cast<CaptureContext*>(contextStorage));
}

namespace {
ContextLifetime lifetime;
}

void ResetProcessState() {
    TheContext().~CaptureContext();
    CloseHidDevice();
    std::memset(DeviceInfo, 0, sizeof DeviceInfo);
    new (contextStorage) CaptureContext();
}

}  // namespace livescan
