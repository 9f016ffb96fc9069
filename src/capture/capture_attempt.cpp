#include "capture/capture_attempt.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "capture/capture_context.h"
#include "capture/frame_buffers.h"
#include "capture/session.h"
#include "capture/tone_settings.h"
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

}  // namespace

AttemptResult CaptureAttempt(CaptureContext& context, std::uint8_t* out, bool asBmp, bool* imageMade) {
    {
        SharedLinkHold hold(context.linkGuard);
        if (!LinkOpen(context)) return AttemptResult::NoLink;
    }
    if (out == nullptr) return AttemptResult::NoOutput;
    BusyHold busy(context.busy);
    // The link, the record and the buffers stay as they are until the
    // attempt ends: release and identification wait for it.
    SharedLinkHold hold(context.linkGuard);
    if (!LinkOpen(context)) return AttemptResult::NoLink;
    DeviceLink& link = *context.link;

    // The curve as it stands now, whole, even if a setter rebuilds it meanwhile.
    ToneKernel tone;
    const bool applyCurve = CurveToApply(context, tone);

    // A frame of no bytes needs no reading.
    FrameRead read = FrameRead::Complete;
    if (context.deviceParams.imageSize != 0) {
        const FrameRequest request{context.rawFrame, context.deviceParams.imageSize, context.paramBank};
        read = link.transport->readFrame(link, request);
    }
    if (read == FrameRead::LinkFailed) return AttemptResult::LinkLost;
    if (read == FrameRead::Stopped) return AttemptResult::Stopped;

    // The row reversal and the resampling run only on a frame read whole; a
    // frame that did not arrive whole leaves the buffers as they stand.
    NormaliseFrame(FrameInputOf(context, read == FrameRead::Complete), out, asBmp, applyCurve ? &tone : nullptr);
    if (imageMade != nullptr) *imageMade = true;
    return read == FrameRead::Complete ? AttemptResult::Made : AttemptResult::FrameFailed;
}

}  // namespace livescan
