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

// Refuses new calls and waits for those inside to return: at most
// kUnloadCallWait when `bounded`, else until they have. True when none is
// left inside.
bool CloseSession(bool bounded) {
    sessionClosed.store(true);
    std::unique_lock<std::mutex> hold(gateMutex);
    const auto drained = [] { return callsInFlight.load() == 0; };
    if (!bounded) {
        gateDrained.wait(hold, drained);
        return true;
    }
    return gateDrained.wait_for(hold, kUnloadCallWait, drained);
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
bool contextBuilt = false;

struct ContextLifetime {
    ContextLifetime() {
        Os();  // built first, so that it outlives the context at unload
        new (contextStorage) CaptureContext();
        contextBuilt = true;
    }
    ~ContextLifetime() { UnloadProcessState(); }
};
}  // namespace

CaptureContext& TheContext() {
    return *std::launder(reinterpret_cast<CaptureContext*>(contextStorage));
}

namespace {
ContextLifetime lifetime;
}

bool UnloadProcessState() {
    // A call still inside after the wait belongs to a thread the system
    // stopped at process exit, or to one still running: either way the
    // session it holds is left to the system, not torn down under it.
    if (!CloseSession(true)) return false;
    if (contextBuilt) TheContext().~CaptureContext();
    contextBuilt = false;
    CloseHidDevice();  // a HID link the host never closed
    return true;
}

void ResetProcessState() {
    CloseSession(false);
    if (contextBuilt) TheContext().~CaptureContext();
    CloseHidDevice();
    std::memset(DeviceInfo, 0, sizeof DeviceInfo);
    new (contextStorage) CaptureContext();
    contextBuilt = true;
    sessionClosed.store(false);
}

}  // namespace livescan
