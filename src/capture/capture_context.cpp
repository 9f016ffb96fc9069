#include "capture/capture_context.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "capture/session.h"
#include "device/hid_link.h"
#include "device/storage_link.h"
#include "platform/platform.h"

namespace livescan {

std::uint8_t DeviceInfo[kDeviceInfoBytes] = {};

namespace {

// Defined before the context's lifetime object, which uses them at unload.
std::atomic<int> callsInFlight{0};
std::atomic<bool> sessionClosed{false};
std::mutex gateMutex;
std::condition_variable gateDrained;
// As long as unload waits for a call holding the links (session.cpp): at
// process exit the system may have stopped a thread inside a call, which
// then never returns.
constexpr auto kUnloadCallWait = std::chrono::seconds(2);

void LeaveSession() {
    if (callsInFlight.fetch_sub(1) == 1 && sessionClosed.load()) {
        std::lock_guard<std::mutex> hold(gateMutex);
        gateDrained.notify_all();
    }
}

// Refuses new calls and waits for those inside to return.
void CloseSession() {
    sessionClosed.store(true);
    std::unique_lock<std::mutex> hold(gateMutex);
    gateDrained.wait_for(hold, kUnloadCallWait, [] { return callsInFlight.load() == 0; });
}

}  // namespace

SessionCall::SessionCall() {
    // Counted before the test, and unload closes before it counts: either
    // unload sees this call, or this call sees the session closed.
    callsInFlight.fetch_add(1);
    entered_ = !sessionClosed.load();
    if (!entered_) LeaveSession();
}

SessionCall::~SessionCall() {
    if (entered_) LeaveSession();
}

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
        CloseSession();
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
    CloseSession();
    TheContext().~CaptureContext();
    CloseHidDevice();
    std::memset(DeviceInfo, 0, sizeof DeviceInfo);
    new (contextStorage) CaptureContext();
    sessionClosed.store(false);
}

}  // namespace livescan
