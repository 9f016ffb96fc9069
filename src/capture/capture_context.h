// The one process-wide capture session object.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "device/device_params.h"
#include "image/frame_kernels.h"
#include "image/tone_curve.h"

namespace livescan {

struct StorageLink;

using LinkGuard = std::shared_timed_mutex;
using SharedLinkHold = std::shared_lock<LinkGuard>;
using ExclusiveLinkHold = std::unique_lock<LinkGuard>;

enum class TransportKind : std::int32_t { Storage = 0, Hid = 1, None = 2, Failed = -1 };

constexpr int kDeviceInfoBytes = 128;
constexpr int kNeutralSetting = 128;

struct CaptureContext {
    CaptureContext();
    ~CaptureContext();
    CaptureContext(const CaptureContext&) = delete;
    CaptureContext& operator=(const CaptureContext&) = delete;

    StorageLink* storageLink = nullptr;
    std::int32_t openCount = 0;
    std::uint8_t paramBank = 0;
    DeviceParams deviceParams{};
    std::uint8_t* rawFrame = nullptr;
    std::uint32_t rawFrameSize = 0;         // the imageSize rawFrame was obtained for
    std::uint8_t* workBuffer = nullptr;
    std::int32_t workWidth = 0;
    std::int32_t workHeight = 0;
    ResampleTables resampleTables{};        // for the device's frame, set with the buffers
    std::atomic<std::int32_t> busy{0};
    ToneCurve toneCurve = {};
    std::atomic<std::int32_t> stopRequested{0};
    std::atomic<TransportKind> transport{TransportKind::None};
    std::int32_t brightness = kNeutralSetting;
    std::int32_t contrast = kNeutralSetting;

    // Keeps links and buffers alive under the operations that use them.
    // Shared: a capture attempt, a beep or a finger query on an open link.
    // Exclusive: opening, identification and release, which replace links,
    // rewrite the record and resize the buffers. Never held across a wait
    // that dispatches messages, so window procedures may re-enter.
    LinkGuard linkGuard;
    // brightness, contrast and toneCurve change and are read whole under it.
    std::mutex curveGuard;
};

// The process-wide session, built at load and destroyed at unload.
CaptureContext& TheContext();

// The device's information block (first 64 bytes handed out), zero at load.
extern std::uint8_t DeviceInfo[kDeviceInfoBytes];

// True when a storage or HID link is open.
bool AnyLinkOpen(const CaptureContext& context);

// What unload does: closes the session to new calls, waits a bounded time
// for the calls inside, then releases everything. False, with the session
// left as it is and closed, when a call was still inside after the wait.
// Either way only ResetProcessState brings a session back.
bool UnloadProcessState();

// Releases everything the session holds, as unload does, and builds it anew
// as load does. For tests and tools that run many sessions in one process.
void ResetProcessState();

// One export call on the process-wide session, from entry to return. Unload
// closes the session to new calls, waits a bounded time for the calls inside
// to return, and tears the session down only when none is left (else leaves
// it to the system); ResetProcessState waits until they have returned. A
// host thread still in a capture, a beep or a finger check never meets a
// session being destroyed. A call made while the session is closed is
// refused (Entered() false) and must not touch the session.
class SessionCall {
public:
    SessionCall();
    ~SessionCall();
    SessionCall(const SessionCall&) = delete;
    SessionCall& operator=(const SessionCall&) = delete;
    bool Entered() const { return entered_; }

private:
    bool entered_;
};

}  // namespace livescan
