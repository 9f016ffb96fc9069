#include "image/acquisition.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "capture/capture_context.h"
#include "device/hid_exchange.h"
#include "device/hid_link.h"
#include "device/vendor_command.h"
#include "image/frame_ops.h"
#include "image/frame_pipeline.h"
#include "platform/platform.h"

namespace livescan {

namespace {

// Holds `busy` for one attempt; taking it spins (yielding, never sleeping)
// until no other attempt runs.
class BusyHold {
public:
    explicit BusyHold(std::atomic<std::int32_t>& flag) : flag_(flag) {
        while (flag_.exchange(1, std::memory_order_acquire) != 0) Os().Yield();
    }
    ~BusyHold() { flag_.store(0, std::memory_order_release); }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

private:
    std::atomic<std::int32_t>& flag_;
};

// ReadRawFrame's reading steps: the frame's bytes into rawFrame, as they come.
int ReadFrameData(CaptureContext& context) {
    const DeviceParams& p = context.deviceParams;
    std::uint32_t remaining = p.imageSize;
    std::uint8_t* position = context.rawFrame;
    std::uint32_t chunk = 0;
    while (remaining > 0) {
        const std::uint32_t n = std::min(remaining, kMaxCommandBytes);
        remaining -= n;
        const TransportKind transport = context.transport.load();
        if (transport == TransportKind::Storage) {
            const std::uint32_t parameter = context.paramBank + 256u * (chunk & 0xFFu);
            if (SendVendorCommand(context.storageLink, kCmdFrameChunk, parameter, position, n) != 1) return -4;
            position += n;
            ++chunk;
        } else if (transport == TransportKind::Hid) {
            const std::uint32_t capacity = std::min(kHidFrameCapacity, p.imageSize);
            std::uint32_t taken = 0;
            const int result = HidExchange(ActiveHidLink.load(), kHidCmdFrame, nullptr, 0, nullptr, 0, nullptr, 0,
                                           context.rawFrame, capacity, &taken);
            if (result < 0) return -9;
            // A run shorter than the frame would leave the previous frame's
            // bytes in the rest of rawFrame: not a frame.
            if (taken < p.imageSize) return -9;
            break;
        } else {
            return -9;
        }
    }
    return 1;
}

}  // namespace

int ReadRawFrame(CaptureContext& context) {
    const int rc = ReadFrameData(context);
    if (rc != 1) return rc;
    const DeviceParams& p = context.deviceParams;
    if (p.flipRows != 0) FlipVertical(context.rawFrame, p.width, p.height);
    if (p.xResolution < kScaleBelowDpi) {
        ResampleFrame(context.rawFrame, p.width, p.height, context.workBuffer, context.workWidth,
                      context.workHeight);
    }
    return 1;
}

int CaptureAttempt(CaptureContext& context, std::uint8_t* out, bool asBmp, bool* imageMade) {
    {
        SharedLinkHold hold(context.linkGuard);
        if (!AnyLinkOpen(context)) return -4;
    }
    if (out == nullptr) return -1;
    BusyHold busy(context.busy);
    // The link, the record and the buffers stay as they are until the
    // attempt ends: release and identification wait for it.
    SharedLinkHold hold(context.linkGuard);
    if (!AnyLinkOpen(context)) return -4;

    // The curve as it stands now, whole, even if a setter rebuilds it meanwhile.
    ToneCurve curve;
    bool applyCurve;
    {
        std::lock_guard<std::mutex> settings(context.curveGuard);
        std::memcpy(curve, context.toneCurve, sizeof curve);
        applyCurve = context.brightness != kNeutralSetting || context.contrast != kNeutralSetting;
    }

    // ReadRawFrame, with its row reversal and resampling left to
    // NormaliseFrame, which runs them only after a successful read (a read
    // that ends with -9 leaves the buffers as they stand).
    const int rc = ReadFrameData(context);
    if (rc < 0 && rc != -9) return rc;

    NormaliseFrame(context, rc == 1, out, asBmp, applyCurve ? curve : nullptr);
    if (imageMade != nullptr) *imageMade = true;
    return rc;
}

}  // namespace livescan
