#include "capture/capture_attempt.h"

#include <mutex>
#include <shared_mutex>

#include "capture/capture_context.h"
#include "capture/frame_buffers.h"
#include "capture/session.h"
#include "capture/tone_settings.h"
#include "image/frame_pipeline.h"
#include "platform/platform.h"

namespace livescan {

AttemptResult CaptureAttempt(CaptureContext& context, std::uint8_t* out, bool asBmp, bool* imageMade) {
    {
        SharedLinkHold hold(context.linkGuard);
        if (!LinkOpen(context)) return AttemptResult::NoLink;
    }
    if (out == nullptr) return AttemptResult::NoOutput;
    // One attempt at a time: the next waits until this one ends. One taken
    // over from an attempt whose thread ended finds nothing to mend here:
    // it writes the frame buffers afresh, and the link's own guards mend
    // the link.
    const std::lock_guard busy(context.busy);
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
