#include "capture/session.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "capture/capture_context.h"
#include "device/hid_exchange.h"
#include "device/hid_link.h"
#include "device/sensor_identification.h"
#include "device/storage_link.h"
#include "image/acquisition.h"
#include "platform/platform.h"

namespace livescan {

namespace {

constexpr std::uint32_t kGiveUpMs = 5000;
constexpr std::uint32_t kRetryPauseMs = 10;
constexpr std::uint32_t kCloseWaitMs = 200;
// How long unload waits for a call still holding the links. At process exit
// the system may have stopped a thread in the middle of a call, and its hold
// would never end: unload then leaves the link to the system instead of
// hanging the host.
constexpr auto kUnloadGuardWait = std::chrono::seconds(2);


// The retry loop shared by capture and beep: `attempt` is one try, a result
// of 0 or more being success. A missing argument is refused with -1 once a
// link is known to be open, rather than retried as if the device had failed.
template <typename Attempt>
int RetryLoop(CaptureContext& context, bool argumentMissing, Attempt attempt) {
    if (context.stopRequested.load()) return -4;
    Platform& os = Os();
    try {
        const std::uint32_t start = os.TickCount();
        for (;;) {
            if (context.stopRequested.load()) break;
            {
                SharedLinkHold hold(context.linkGuard);
                if (!AnyLinkOpen(context)) return -4;
            }
            if (argumentMissing) return -1;
            if (attempt() >= 0) return 1;
            if (static_cast<std::uint32_t>(os.TickCount() - start) > kGiveUpMs) break;
            CloseStorage(context, false);
            PumpWait(kRetryPauseMs);
            OpenStorage(context, false);
        }
        CloseStorage(context, false);
        context.stopRequested.store(1);
        return -4;
    } catch (...) {
        return -4;
    }
}

}  // namespace

void UpdateToneCurve(CaptureContext& context, bool reset) {
    std::lock_guard<std::mutex> hold(context.curveGuard);
    if (reset) {
        context.brightness = kNeutralSetting;
        context.contrast = kNeutralSetting;
    }
    BuildToneCurve(context.brightness, context.contrast, context.toneCurve);
}

int OpenStorage(CaptureContext& context, bool reinit) {
    ExclusiveLinkHold hold(context.linkGuard);
    if (context.storageLink != nullptr) {
        ++context.openCount;
        return 1;
    }
    // Discovery runs with a HID link open too (Init on the HID transport,
    // the retry of a HID capture). Candidates it passes over may have left
    // their record and information block, and buffers sized for that record,
    // which the HID link would then read its frames by: the HID device's are
    // put back, or, if its buffers cannot be had again, the link is closed.
    const bool hidOpen = ActiveHidLink.load() != nullptr;
    const DeviceParams keptParams = context.deviceParams;
    const std::uint8_t keptBank = context.paramBank;
    std::uint8_t keptInfo[kDeviceInfoBytes];
    std::memcpy(keptInfo, DeviceInfo, sizeof keptInfo);
    StorageLink* link = FindStorageDevice(context);
    if (link == nullptr) {
        if (hidOpen) {
            context.deviceParams = keptParams;
            context.paramBank = keptBank;
            std::memcpy(DeviceInfo, keptInfo, sizeof keptInfo);
            if (SizeFrameBuffers(context) != 1) CloseHidDevice();
        }
        return 0;
    }
    UpdateToneCurve(context, true);
    if (reinit) context.stopRequested.store(0);
    context.storageLink = link;
    context.openCount = 1;
    return 1;
}

int CloseStorage(CaptureContext& context, bool stop) {
    {
        ExclusiveLinkHold hold(context.linkGuard);
        if (context.openCount > 0) {
            --context.openCount;
            if (context.openCount > 0) return 1;
        }
    }
    if (stop) {
        context.stopRequested.store(1);
        PumpWait(kCloseWaitMs);
    }
    // Waits here for any attempt, beep or finger query still using the link.
    ExclusiveLinkHold hold(context.linkGuard);
    if (context.storageLink != nullptr) {
        ReleaseStorageLink(context.storageLink);
        context.storageLink = nullptr;
    }
    return 1;
}

void ShutdownSession(CaptureContext& context) {
    bool lastOpen;
    {
        ExclusiveLinkHold hold(context.linkGuard, std::defer_lock);
        if (!hold.try_lock_for(kUnloadGuardWait)) return;
        if (context.openCount > 0) --context.openCount;
        lastOpen = context.openCount == 0;
    }
    if (lastOpen) {
        context.stopRequested.store(1);
        PumpWait(kCloseWaitMs);
    }
    ExclusiveLinkHold hold(context.linkGuard, std::defer_lock);
    if (!hold.try_lock_for(kUnloadGuardWait)) return;
    // A link still counted open by a host that never closed it is released
    // too: nothing outlives the context.
    ReleaseStorageLink(context.storageLink);
    context.storageLink = nullptr;
    context.openCount = 0;
    Platform& os = Os();
    os.Release(context.rawFrame);
    os.Release(context.workBuffer);
    context.rawFrame = nullptr;
    context.workBuffer = nullptr;
    context.rawFrameSize = 0;
}

int SessionInit(CaptureContext& context) {
    if (OpenStorage(context, true) == 1) {
        context.transport.store(TransportKind::Storage);
        return 1;
    }
    int opened;
    {
        ExclusiveLinkHold hold(context.linkGuard);
        opened = OpenHidDevice(context);
    }
    if (opened == 1) {
        context.transport.store(TransportKind::Hid);
        context.stopRequested.store(0);
        return 1;
    }
    context.transport.store(TransportKind::Failed);
    return -4;
}

int SessionClose(CaptureContext& context) {
    if (context.transport.load() == TransportKind::Storage) {
        CloseStorage(context, true);
        return 1;
    }
    context.transport.store(TransportKind::Hid);
    ExclusiveLinkHold hold(context.linkGuard);
    CloseHidDevice();
    return 1;
}

int CaptureWithRetry(CaptureContext& context, std::uint8_t* buffer, bool asBmp, bool* imageMade) {
    return RetryLoop(context, buffer == nullptr, [&] { return CaptureAttempt(context, buffer, asBmp, imageMade); });
}

int BeepWithRetry(CaptureContext& context, std::int32_t beepType) {
    return RetryLoop(context, false, [&] { return SendBeep(context, beepType); });
}

int GuardedFingerCheck(CaptureContext& context) {
    if (context.stopRequested.load()) return -1;
    try {
        const int result = QueryFinger(context);
        return result > 0 ? 1 : result;
    } catch (...) {
        return -9;
    }
}

}  // namespace livescan
