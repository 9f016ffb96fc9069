#include "capture/session.h"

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
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

constexpr std::uint32_t kCloseWaitMs = 200;

// Under the exclusive link guard. The link is forgotten whatever its release
// reports.
void ReleaseStorageLinkHeld(CaptureContext& context) {
    StorageLink* link;
    {
        std::lock_guard<std::mutex> pointers(context.closeGuard);
        link = context.storageLink;
        context.storageLink = nullptr;
    }
    StorageTransport().release(DeviceLinks{link, nullptr});
}

}  // namespace

SensorIdentity IdentityOf(CaptureContext& context) {
    SensorIdentity identity;
    identity.params = context.deviceParams;
    identity.paramBank = context.paramBank;
    std::lock_guard<std::mutex> hold(context.infoGuard);
    std::memcpy(identity.info, context.DeviceInfo, sizeof identity.info);
    return identity;
}

void TakeIdentity(CaptureContext& context, const SensorIdentity& identity) {
    context.deviceParams = identity.params;
    context.paramBank = identity.paramBank;
    std::lock_guard<std::mutex> hold(context.infoGuard);
    std::memcpy(context.DeviceInfo, identity.info, sizeof context.DeviceInfo);
}

void ReadDeviceInfo(CaptureContext& context, std::uint8_t* block) {
    std::lock_guard<std::mutex> hold(context.infoGuard);
    std::memcpy(block, context.DeviceInfo, kDeviceInfoBlockBytes);
}

bool AnyLinkOpen(const CaptureContext& context) {
    return context.storageLink != nullptr || context.ActiveHidLink.load() != nullptr;
}

DeviceLinks LinksOf(const CaptureContext& context) {
    return DeviceLinks{context.storageLink, context.ActiveHidLink.load()};
}

bool OpenStorage(CaptureContext& context, bool reinit, const std::uint32_t* ofSession) {
    ExclusiveLinkHold hold(context.linkGuard);
    {
        std::lock_guard<std::mutex> counted(context.closeGuard);
        if (ofSession != nullptr && context.generation.load() != *ofSession) return false;
        if (context.storageLink != nullptr) {
            ++context.openCount;
            return true;
        }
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
    std::lock_guard<std::mutex> counted(context.closeGuard);
    if (reinit) {
        context.stopRequested.store(0);
        context.generation.fetch_add(1);
    }
    context.storageLink = link;
    context.openCount = 1;
    return true;
}

void CloseStorage(CaptureContext& context, bool stop, const std::uint32_t* ofSession) {
    // Counted down without the link guard: a capture, beep or finger query
    // on another thread may be waiting for the device or the proxy service
    // with the guard held, and when this is the last open its transfers end
    // now, so that it returns at once instead of after the device's limit.
    std::uint32_t session;
    {
        std::lock_guard<std::mutex> counted(context.closeGuard);
        session = context.generation.load();
        if (ofSession != nullptr && session != *ofSession) return;
        if (context.openCount > 0) {
            --context.openCount;
            if (context.openCount > 0) return;
        }
        if (stop) StorageTransport().stop(DeviceLinks{context.storageLink, nullptr});
    }
    if (stop) {
        context.stopRequested.store(1);
        // Cancelled in this wait, the thread still lets the link go: it is
        // counted down already, and no later Close would release it.
        UndoUnlessKept release([&] {
            ExclusiveLinkHold hold(context.linkGuard);
            if (context.generation.load() == session) ReleaseStorageLinkHeld(context);
        });
        PumpWait(kCloseWaitMs);
        release.Keep();
    }
    // Waits here for any attempt, beep or finger query still using the link.
    // A link that an Init on another thread has opened meanwhile belongs to
    // its session, not to the one this closes.
    ExclusiveLinkHold hold(context.linkGuard);
    if (context.generation.load() != session) return;
    ReleaseStorageLinkHeld(context);
}

void ShutdownSession(CaptureContext& context) {
    // Unload waits for no call: a link still held (by a thread the system
    // stopped inside a call at process exit) is left to the system.
    bool lastOpen;
    {
        ExclusiveLinkHold hold(context.linkGuard, std::defer_lock);
        if (!hold.try_lock()) return;
        std::lock_guard<std::mutex> counted(context.closeGuard);
        if (context.openCount > 0) --context.openCount;
        lastOpen = context.openCount == 0;
    }
    if (lastOpen) {
        context.stopRequested.store(1);
        PumpWait(kCloseWaitMs);
    }
    ExclusiveLinkHold hold(context.linkGuard, std::defer_lock);
    if (!hold.try_lock()) return;
    // A link still counted open by a host that never closed it is released
    // too: nothing outlives the context.
    ReleaseStorageLinkHeld(context);
    {
        std::lock_guard<std::mutex> counted(context.closeGuard);
        context.openCount = 0;
    }
    ReleaseFrameBuffers(context);
}

bool OpenHidDevice(CaptureContext& context) {
    CloseHidDevice(context);
    const HidLinkOpening opening = OpenHidLink();
    if (opening.link == nullptr) {
        if (opening.matched) UpdateToneCurve(context, true);
        return false;
    }
    // Cancelled while the device is asked, the thread closes it behind it.
    UndoUnlessKept undo([&] { HidTransport().release(DeviceLinks{nullptr, opening.link}); });
    SensorIdentity identity = IdentityOf(context);
    const bool servable = IdentifyHidSensor(opening.link, identity);
    undo.Keep();
    TakeIdentity(context, identity);
    const bool ready = servable && SizeFrameBuffers(context, context.deviceParams);
    // Whatever the outcome, as soon as the maker's device was found.
    UpdateToneCurve(context, true);
    if (!ready) {
        HidTransport().release(DeviceLinks{nullptr, opening.link});
        return false;
    }
    std::lock_guard<std::mutex> pointers(context.closeGuard);
    context.ActiveHidLink.store(opening.link);
    return true;
}

void CloseHidDevice(CaptureContext& context) {
    HidLink* link;
    {
        std::lock_guard<std::mutex> pointers(context.closeGuard);
        link = context.ActiveHidLink.exchange(nullptr);
    }
    HidTransport().release(DeviceLinks{nullptr, link});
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
        std::lock_guard<std::mutex> counted(context.closeGuard);
        context.stopRequested.store(0);
        context.generation.fetch_add(1);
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
    // A capture, beep or finger query on another thread may be waiting for
    // the device: its transfers end now, and the link is released as soon
    // as it has let go of it.
    {
        std::lock_guard<std::mutex> pointers(context.closeGuard);
        HidTransport().stop(DeviceLinks{nullptr, context.ActiveHidLink.load()});
    }
    ExclusiveLinkHold hold(context.linkGuard);
    CloseHidDevice(context);
}

}  // namespace livescan
