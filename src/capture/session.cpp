#include "capture/session.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "capture/capture_context.h"
#include "capture/frame_buffers.h"
#include "capture/pump_wait.h"
#include "capture/tone_settings.h"
#include "device/interface_claims.h"
#include "device/transports.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

constexpr std::uint32_t kCloseWaitMs = 200;

// Under the exclusive link guard. The link is forgotten whatever its release
// reports. Its interface stays claimed with `keepClaim` (a retry loop that
// lets the link go looks for the same device again), else it is free for
// other sessions.
void ReleaseHeldLink(CaptureContext& context, bool keepClaim = false) {
    DeviceLink* link;
    {
        std::lock_guard pointers(context.closeGuard);
        link = context.link;
        context.link = nullptr;
        context.openCount = 0;
    }
    if (link != nullptr) link->transport->release(link);
    if (!keepClaim) SettleClaims(&context);
}

// Under the exclusive link guard: the session keeps the claim on the
// interface of the link it holds, and on no other.
void SettleHeldClaim(CaptureContext& context) {
    SettleClaims(&context, context.link != nullptr ? context.link->node : std::string());
}

}  // namespace

SensorIdentity IdentityOf(CaptureContext& context) {
    SensorIdentity identity;
    identity.params = context.deviceParams;
    identity.paramBank = context.paramBank;
    std::lock_guard hold(context.infoGuard);
    std::memcpy(identity.info, context.DeviceInfo, sizeof identity.info);
    return identity;
}

void TakeIdentity(CaptureContext& context, const SensorIdentity& identity) {
    context.deviceParams = identity.params;
    context.paramBank = identity.paramBank;
    std::lock_guard hold(context.infoGuard);
    std::memcpy(context.DeviceInfo, identity.info, sizeof context.DeviceInfo);
}

void ReadDeviceInfo(CaptureContext& context, std::uint8_t* block) {
    std::lock_guard hold(context.infoGuard);
    std::memcpy(block, context.DeviceInfo, kDeviceInfoBlockBytes);
}

void RecoverLinkGuard(CaptureContext& context) {
    // Whatever the ended thread was doing with the link (a transfer of a
    // capture, a beep or a finger query, an identification, a release)
    // cannot be finished: the link is taken as lost. Released now, it is
    // looked for anew by the next Init or retry loop.
    ReleaseHeldLink(context);
}

bool LinkOpen(const CaptureContext& context) {
    return context.link != nullptr;
}

bool OpenTransport(CaptureContext& context, const Transport& transport, Opening why, const std::uint32_t* ofSession,
                   const InterfaceFilter& consider) {
    ExclusiveLinkHold hold(context.linkGuard);
    {
        std::lock_guard counted(context.closeGuard);
        if (ofSession != nullptr && context.generation.load() != *ofSession) return false;
        // A counted link at zero is being given up by a Close (its transfers
        // are stopped): it is not opened again but replaced.
        if (context.link != nullptr && context.link->transport == &transport && transport.close == CloseRule::Counted &&
            context.openCount > 0) {
            ++context.openCount;
            return true;
        }
    }
    if (context.link != nullptr && context.link->transport == &transport) ReleaseHeldLink(context);

    // A link of another transport stays until a device of this one is taken
    // (Init tries the mass-storage form first with a HID link open). The
    // candidates passed over may have left buffers sized for their record,
    // which the held link would then read its frames by: they are sized for
    // its record again or, if they cannot be had, the link is released.
    // What the held link's device told of itself stays in force.
    const bool holding = context.link != nullptr;
    SensorIdentity identity = IdentityOf(context);
    // Interfaces another session holds are passed over; each one considered
    // is claimed for this session before it is opened.
    const DeviceOpening opening = transport.open(DeviceSearch{
        identity, [&context](const SensorIdentity& id) { return SizeFrameBuffers(context, id.params); },
        [&context, &consider](const InterfaceEntry& entry) {
            return (!consider || consider(entry)) && ClaimInterface(entry.node, &context, ClaimKind::Session);
        }});
    if (opening.link != nullptr || !holding) {
        TakeIdentity(context, identity);
    } else if (!SizeFrameBuffers(context, context.deviceParams)) {
        ReleaseHeldLink(context);
    }
    // Whatever the outcome, as soon as the maker's device was found.
    if (opening.found) UpdateToneCurve(context, true);
    if (opening.link == nullptr) {
        SettleHeldClaim(context);
        return false;
    }

    DeviceLink* replaced;
    {
        std::lock_guard counted(context.closeGuard);
        if (why == Opening::Init) {
            context.stopRequested.store(0);
            context.generation.fetch_add(1);
        }
        replaced = context.link;
        context.link = opening.link;
        context.openCount = transport.close == CloseRule::Counted ? 1 : 0;
    }
    // The session holds one link: the one of the transport it now uses.
    if (replaced != nullptr) replaced->transport->release(replaced);
    SettleHeldClaim(context);
    DescribeClaim(opening.link->node, &context, identity);
    return true;
}

void CloseLink(CaptureContext& context, bool stop, const std::uint32_t* ofSession) {
    // Counted down without the link guard: a capture, beep or finger query
    // on another thread may be waiting for the device or the proxy service
    // with the guard held, and when this is the last open its transfers end
    // now, so that it returns at once instead of after the device's limit.
    std::uint32_t session;
    {
        std::lock_guard counted(context.closeGuard);
        session = context.generation.load();
        if (ofSession != nullptr && session != *ofSession) return;
        if (context.openCount > 0) {
            --context.openCount;
            if (context.openCount > 0) return;
        }
        if (stop && context.link != nullptr) context.link->transport->stop(*context.link);
    }
    if (stop) {
        context.stopRequested.store(1);
        // Cancelled in this wait, the thread still lets the link go: it is
        // counted down already, and no later Close would release it.
        UndoUnlessKept release([&] {
            ExclusiveLinkHold hold(context.linkGuard);
            if (context.generation.load() == session) ReleaseHeldLink(context);
        });
        PumpWait(kCloseWaitMs);
        release.Keep();
    }
    // Waits here for any attempt, beep or finger query still using the link.
    // A link that an Init on another thread has opened meanwhile belongs to
    // its session, not to the one this closes.
    ExclusiveLinkHold hold(context.linkGuard);
    if (context.generation.load() != session) return;
    ReleaseHeldLink(context, !stop);
}

void CloseLinkAtOnce(CaptureContext& context, bool keepClaim) {
    // A capture, beep or finger query on another thread may be waiting for
    // the device: its transfers end now, and the link is released as soon
    // as it has let go of it.
    {
        std::lock_guard pointers(context.closeGuard);
        if (context.link != nullptr) context.link->transport->stop(*context.link);
    }
    ExclusiveLinkHold hold(context.linkGuard);
    ReleaseHeldLink(context, keepClaim);
}

void ShutdownSession(CaptureContext& context) {
    // Unload waits for no call: a link still held (by a thread the system
    // stopped inside a call at process exit) is left to the system.
    bool lastOpen;
    {
        ExclusiveLinkHold hold(context.linkGuard, std::defer_lock);
        if (!hold.try_lock()) return;
        std::lock_guard counted(context.closeGuard);
        if (context.openCount > 0) --context.openCount;
        lastOpen = context.openCount == 0;
    }
    if (lastOpen) {
        context.stopRequested.store(1);
        if (context.pauseAtShutdown) PumpWait(kCloseWaitMs);
    }
    ExclusiveLinkHold hold(context.linkGuard, std::defer_lock);
    if (!hold.try_lock()) return;
    // A link still counted open by a host that never closed it is released
    // too: nothing outlives the context.
    ReleaseHeldLink(context);
    ReleaseFrameBuffers(context);
}

bool SessionInit(CaptureContext& context) {
    for (const Transport* transport : Transports()) {
        if (OpenTransport(context, *transport, Opening::Init)) {
            context.transport.store(transport);
            return true;
        }
    }
    context.transport.store(&NoTransport(TransportKind::Failed));
    return false;
}

void SessionClose(CaptureContext& context) {
    const Transport* transport = context.transport.load();
    if (transport->close == CloseRule::Counted) {
        CloseLink(context, true);
        return;
    }
    // With no transport in use (before any Init, after one that found
    // nothing) Close is the last transport's, HID's, at once, and leaves
    // the session on it.
    if (transport->open == nullptr) context.transport.store(Transports().back());
    CloseLinkAtOnce(context);
}

}  // namespace livescan
