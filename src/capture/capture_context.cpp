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
    ShutdownSession(*this);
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
    ~ContextLifetime() {
        TheContext().~CaptureContext();
        CloseHidDevice();  // a HID link the host never closed
    }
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
