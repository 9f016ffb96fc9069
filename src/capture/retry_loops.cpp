#include "capture/retry_loops.h"

#include <mutex>
#include <shared_mutex>

#include "capture/capture_attempt.h"
#include "capture/capture_context.h"
#include "capture/pump_wait.h"
#include "capture/session.h"
#include "platform/platform.h"

namespace livescan {

namespace {

constexpr std::uint32_t kGiveUpMs = 5000;
constexpr std::uint32_t kRetryPauseMs = 10;

// The retry loop shared by capture and beep: `attempt` is one try, true
// when it succeeded. A missing argument is refused once a link is known to
// be open, rather than retried as if the device had failed.
template <typename Attempt>
RetryResult RetryLoop(CaptureContext& context, bool argumentMissing, Attempt attempt) {
    if (context.stopRequested.load()) return RetryResult::NoDevice;
    Platform& os = Os();
    try {
        const std::uint32_t start = os.TickCount();
        for (;;) {
            if (context.stopRequested.load()) break;
            {
                SharedLinkHold hold(context.linkGuard);
                if (!AnyLinkOpen(context)) return RetryResult::NoDevice;
            }
            if (argumentMissing) return RetryResult::BadArgument;
            if (attempt()) return RetryResult::Done;
            if (static_cast<std::uint32_t>(os.TickCount() - start) > kGiveUpMs) break;
            CloseStorage(context, false);
            PumpWait(kRetryPauseMs);
            OpenStorage(context, false);
        }
        CloseStorage(context, false);
        context.stopRequested.store(1);
        return RetryResult::NoDevice;
    } catch (...) {
        return RetryResult::NoDevice;
    }
}

bool BeepOnce(CaptureContext& context, std::int32_t beepType) {
    SharedLinkHold hold(context.linkGuard);
    if (!AnyLinkOpen(context)) return false;
    return context.transport.load()->beep(LinksOf(context), beepType) == BeepResult::Sounded;
}

}  // namespace

RetryResult CaptureWithRetry(CaptureContext& context, std::uint8_t* buffer, bool asBmp, bool* imageMade) {
    return RetryLoop(context, buffer == nullptr,
                     [&] { return CaptureAttempt(context, buffer, asBmp, imageMade) == AttemptResult::Made; });
}

RetryResult BeepWithRetry(CaptureContext& context, std::int32_t beepType) {
    return RetryLoop(context, false, [&] { return BeepOnce(context, beepType); });
}

FingerAnswer GuardedFingerCheck(CaptureContext& context) {
    if (context.stopRequested.load()) return FingerAnswer::Failed;
    try {
        SharedLinkHold hold(context.linkGuard);
        if (!AnyLinkOpen(context)) return FingerAnswer::Failed;
        return context.transport.load()->askFinger(LinksOf(context));
    } catch (...) {
        return FingerAnswer::Failed;
    }
}

}  // namespace livescan
