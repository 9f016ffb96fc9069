// The one process-wide capture session object, and the rules by which
// overlapping calls share it.
//
// Locks, always taken in this order, never the other way round:
//   busy         one capture attempt at a time (taken first by an attempt,
//                before the link guard);
//   linkGuard    shared by a capture attempt, a beep and a finger query while
//                they use an open link; exclusive for opening, identification
//                and release, which replace links, rewrite the record, the
//                information block and the buffers, and for a moment by a
//                retry loop that waits for the calls using its link. Never
//                held across a wait that dispatches messages, so window
//                procedures may re-enter;
//   curveGuard   brightness, contrast, the curve and its kernel change and
//                are read whole under it;
//   infoGuard    the information block is written and read whole under it;
//   closeGuard   the link pointer, the open count and the generation
//                change under it (inside the link guard): Close takes it
//                alone, without the link guard, to count down and to end
//                the transfers of a link that another thread is using;
//   a link's own guards (a proxy link's message area, a HID link's busy
//                flag) inside the link guard.
// The last three are held only for a copy or a pointer. stopRequested and
// transport are read without a lock.
//
// Every one of them knows its owner (platform/owned_locks.h): one whose
// owner thread has ended (killed inside a call) is taken over by the next
// thread that needs it, never waited for, and what the ended thread may
// have left half-changed is made consistent by the taker: the link guard
// releases the link that thread was using, opening or releasing
// (RecoverLinkGuard), the curve guard builds the curve again, a proxy link's
// message area loses its pipe, a HID link lets the rest of a cut-off reply
// pass. busy, infoGuard and closeGuard guard nothing that can be left
// half-made for long (the next attempt writes the frame buffers whole).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "device/device_params.h"
#include "device/sensor_identity.h"
#include "device/transport.h"
#include "image/resample_tables.h"
#include "image/tone_curve.h"
#include "image/tone_kernel.h"
#include "platform/owned_locks.h"

namespace livescan {

using LinkGuard = OwnedSharedMutex;
using SharedLinkHold = std::shared_lock<LinkGuard>;
using ExclusiveLinkHold = std::unique_lock<LinkGuard>;

constexpr int kNeutralSetting = 128;

struct CaptureContext {
    CaptureContext();
    ~CaptureContext();
    CaptureContext(const CaptureContext&) = delete;
    CaptureContext& operator=(const CaptureContext&) = delete;

    // --- the device link ---
    // The open device, of the transport in use; null when none is open.
    // Written under the link guard (exclusive) and closeGuard; read under
    // either.
    DeviceLink* link = nullptr;
    // Outstanding opens of the link when its transport counts them
    // (CloseRule::Counted); 0 otherwise.
    std::int32_t openCount = 0;
    // The transport in use, chosen when Init opens a device: its rules
    // decide how Close and the retry loops give the link up.
    std::atomic<const Transport*> transport{&NoTransport(TransportKind::None)};

    // --- what identification learnt of the device ---
    std::uint8_t paramBank = 0;
    DeviceParams deviceParams{};
    std::uint8_t DeviceInfo[kDeviceInfoBytes] = {};  // the first 64 bytes are handed out

    // --- the frame buffers, sized for the record in force ---
    std::uint8_t* rawFrame = nullptr;
    std::uint32_t rawFrameSize = 0;  // the imageSize rawFrame was obtained for
    std::uint8_t* workBuffer = nullptr;
    std::int32_t workWidth = 0;
    std::int32_t workHeight = 0;
    ResampleTables resampleTables{};  // for the device's frame, made with the buffers
    void* smoothingArea = nullptr;    // the smoothing's area, held for a native 256 x 360 sensor

    // --- flags ---
    OwnedMutex busy;  // held by the capture attempt in progress
    std::atomic<std::int32_t> stopRequested{0};
    // Counts the Inits that opened a device: a retry loop of an earlier one
    // leaves a session opened since alone.
    std::atomic<std::uint32_t> generation{0};
    // Unload waits 200 ms dispatching messages before it releases the link,
    // as Close does; a reader's session (src/readers) is never the host's
    // Close and is torn down without that wait.
    bool pauseAtShutdown = true;

    // --- brightness and contrast ---
    ToneCurve toneCurve = {};
    ToneKernel toneKernel{};  // the curve's kernel, made while a setting differs from 128
    std::int32_t brightness = kNeutralSetting;
    std::int32_t contrast = kNeutralSetting;

    LinkGuard linkGuard;  // repaired by RecoverLinkGuard
    OwnedMutex curveGuard;
    OwnedMutex infoGuard;
    OwnedMutex closeGuard;
};

}  // namespace livescan
