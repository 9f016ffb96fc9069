#include "capture/session.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "capture/capture_context.h"
#include "capture/frame_buffers.h"
#include "capture/pump_wait.h"
#include "capture/tone_settings.h"
#include "device/hid_identification.h"
#include "device/hid_link.h"
#include "device/hid_transport.h"
#include "device/sensor_identity.h"
#include "device/storage_discovery.h"
#include "device/storage_transport.h"
#include "platform/platform.h"

namespace livescan {

namespace {

constexpr std::uint32_t kCloseWaitMs = 200;
// How long unload waits for a call still holding the links. At process exit
// the system may have stopped a thread in the middle of a call, and its hold
// would never end: unload then leaves the link to the system instead of
// hanging the host.
constexpr auto kUnloadGuardWait = std::chrono::seconds(2);

}  // namespace

SensorIdentity IdentityOf(const CaptureContext& context) {
    SensorIdentity identity;
    identity.params = context.deviceParams;
    identity.paramBank = context.paramBank;
    std::memcpy(identity.info, context.DeviceInfo, sizeof identity.info);
    return identity;
}

void TakeIdentity(CaptureContext& context, const SensorIdentity& identity) {
    context.deviceParams = identity.params;
    context.paramBank = identity.paramBank;
    std::memcpy(context.DeviceInfo, identity.info, sizeof context.DeviceInfo);
}

bool AnyLinkOpen(const CaptureContext& context) {
    return context.storageLink != nullptr || context.ActiveHidLink.load() != nullptr;
}

DeviceLinks LinksOf(const CaptureContext& context) {
    return DeviceLinks{context.storageLink, context.ActiveHidLink.load()};
}

bool OpenStorage(CaptureContext& context, bool reinit) {
    ExclusiveLinkHold hold(context.linkGuard);
    if (context.storageLink != nullptr) {
        ++context.openCount;
        return true;
    }
    // Discovery runs with a HID link open too (Init on the HID transport,
    // the retry of a HID capture). Candidates it passes over may have left
    // buffers sized for their record, which the HID link would then read its
    // frames by: they are sized for the HID device's record again, or, if
    // they cannot be had, the link is closed. What the HID device told of
    // itself stays in force.
    const bool hidOpen = context.ActiveHidLink.load() != nullptr;
    SensorIdentity identity = IdentityOf(context);
    StorageLink* link = FindStorageDevice(
        identity, [&context](const SensorIdentity& id) { return SizeFrameBuffers(context, id.params); });
    if (link == nullptr) {
        if (!hidOpen) {
            TakeIdentity(context, identity);
        } else if (!SizeFrameBuffers(context, context.deviceParams)) {
            CloseHidDevice(context);
        }
        return false;
    }
    TakeIdentity(context, identity);
    UpdateToneCurve(context, true);
    if (reinit) context.stopRequested.store(0);
    context.storageLink = link;
    context.openCount = 1;
    return true;
}

void CloseStorage(CaptureContext& context, bool stop) {
    {
        ExclusiveLinkHold hold(context.linkGuard);
        if (context.openCount > 0) {
            --context.openCount;
            if (context.openCount > 0) return;
        }
    }
    if (stop) {
        context.stopRequested.store(1);
        PumpWait(kCloseWaitMs);
    }
    // Waits here for any attempt, beep or finger query still using the link.
    ExclusiveLinkHold hold(context.linkGuard);
    if (context.storageLink != nullptr) {
        // Forgotten whatever the release reports.
        StorageTransport().release(DeviceLinks{context.storageLink, nullptr});
        context.storageLink = nullptr;
    }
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
    StorageTransport().release(DeviceLinks{context.storageLink, nullptr});
    context.storageLink = nullptr;
    context.openCount = 0;
    ReleaseFrameBuffers(context);
}

bool OpenHidDevice(CaptureContext& context) {
    CloseHidDevice(context);
    const HidLinkOpening opening = OpenHidLink();
    if (opening.link == nullptr) {
        if (opening.matched) UpdateToneCurve(context, true);
        return false;
    }
    SensorIdentity identity = IdentityOf(context);
    const bool servable = IdentifyHidSensor(opening.link, identity);
    TakeIdentity(context, identity);
    const bool ready = servable && SizeFrameBuffers(context, context.deviceParams);
    // Whatever the outcome, as soon as the maker's device was found.
    UpdateToneCurve(context, true);
    if (!ready) {
        HidTransport().release(DeviceLinks{nullptr, opening.link});
        return false;
    }
    context.ActiveHidLink.store(opening.link);
    return true;
}

void CloseHidDevice(CaptureContext& context) {
    HidTransport().release(DeviceLinks{nullptr, context.ActiveHidLink.exchange(nullptr)});
}

bool SessionInit(CaptureContext& context) {
    if (OpenStorage(context, true)) {
        context.transport.store(&StorageTransport());
        return true;
    }
    bool opened;
    {
        ExclusiveLinkHold hold(context.linkGuard);
        opened = OpenHidDevice(context);
    }
    if (opened) {
        context.transport.store(&HidTransport());
        context.stopRequested.store(0);
        return true;
    }
    context.transport.store(&NoTransport(TransportKind::Failed));
    return false;
}

void SessionClose(CaptureContext& context) {
    // On the storage transport Close counts down and waits; on every other
    // it releases the HID link at once and leaves the storage side alone.
    if (context.transport.load()->kind == TransportKind::Storage) {
        CloseStorage(context, true);
        return;
    }
    context.transport.store(&HidTransport());
    ExclusiveLinkHold hold(context.linkGuard);
    CloseHidDevice(context);
}

}  // namespace livescan
