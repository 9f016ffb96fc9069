#include "capture/retry_loops.h"

#include <mutex>
#include <shared_mutex>

#include "capture/capture_attempt.h"
#include "capture/capture_context.h"
#include "capture/pump_wait.h"
#include "capture/session.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

constexpr std::uint32_t kGiveUpMs = 5000;
constexpr std::uint32_t kRetryPauseMs = 10;

// What one try of a retry loop came to.
enum class Try { Succeeded, Failed, Stopped };

// Between tries, and when the loop gives up: the link of a transport that
// looks for its device anew is let go (counted down, released at zero);
// one that tries the same link again is kept, and the loop waits until no
// other call uses it, so that a try that met another call on the link (a
// HID exchange refused as busy) waits for it, not for its pause alone.
// Nothing is done once another session has been started since.
void LetGo(CaptureContext& context, const Transport& transport, const std::uint32_t& generation) {
    if (transport.retry == RetryRule::LookAgain) {
        CloseLink(context, false, &generation);
        return;
    }
    {
        std::lock_guard counted(context.closeGuard);
        if (context.generation.load() != generation) return;
    }
    ExclusiveLinkHold wait(context.linkGuard);
}

// The retry loop shared by capture and beep: `attempt` is one try. Between
// tries the transport in use says what becomes of its link (RetryRule): let
// go and looked for anew after the pause, or kept and tried again. A
// missing argument is refused once a link is known to be open, rather than
// retried as if the device had failed. A try that Close stopped ends the
// loop as a stop request does; so does a stop request made during the
// pause, before the device is looked for again. A loop whose session
// another thread has closed and opened again since ends without touching
// the new one.
template <typename Attempt>
RetryResult RetryLoop(CaptureContext& context, bool argumentMissing, Attempt attempt) {
    if (context.stopRequested.load()) return RetryResult::NoDevice;
    Platform& os = Os();
    try {
        const std::uint32_t start = os.TickCount();
        const std::uint32_t generation = context.generation.load();
        const auto superseded = [&] { return context.generation.load() != generation; };
        for (;;) {
            if (context.stopRequested.load()) break;
            {
                SharedLinkHold hold(context.linkGuard);
                if (!LinkOpen(context)) return RetryResult::NoDevice;
            }
            if (argumentMissing) return RetryResult::BadArgument;
            const Try tried = attempt();
            if (tried == Try::Succeeded) return RetryResult::Done;
            if (superseded()) return RetryResult::NoDevice;
            if (tried == Try::Stopped) break;
            if (static_cast<std::uint32_t>(os.TickCount() - start) > kGiveUpMs) break;
            const Transport& transport = *context.transport.load();
            LetGo(context, transport, generation);
            PumpWait(kRetryPauseMs);
            if (context.stopRequested.load() || superseded()) break;
            if (transport.retry == RetryRule::LookAgain) {
                OpenTransport(context, transport, Opening::Retry, &generation);
            }
        }
        if (superseded()) return RetryResult::NoDevice;
        LetGo(context, *context.transport.load(), generation);
        // A session started meanwhile has cleared the stop request for itself.
        std::lock_guard counted(context.closeGuard);
        if (!superseded()) context.stopRequested.store(1);
        return RetryResult::NoDevice;
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        return RetryResult::NoDevice;
    }
}

Try BeepOnce(CaptureContext& context, std::int32_t beepType) {
    SharedLinkHold hold(context.linkGuard);
    if (!LinkOpen(context)) return Try::Failed;
    DeviceLink& link = *context.link;
    switch (link.transport->beep(link, beepType)) {
    case BeepResult::Sounded: return Try::Succeeded;
    case BeepResult::Stopped: return Try::Stopped;
    case BeepResult::Failed: break;
    }
    return Try::Failed;
}

}  // namespace

RetryResult CaptureWithRetry(CaptureContext& context, std::uint8_t* buffer, bool asBmp, bool* imageMade) {
    return RetryLoop(context, buffer == nullptr, [&] {
        switch (CaptureAttempt(context, buffer, asBmp, imageMade)) {
        case AttemptResult::Made: return Try::Succeeded;
        case AttemptResult::Stopped: return Try::Stopped;
        default: return Try::Failed;
        }
    });
}

RetryResult BeepWithRetry(CaptureContext& context, std::int32_t beepType) {
    return RetryLoop(context, false, [&] { return BeepOnce(context, beepType); });
}

FingerAnswer GuardedFingerCheck(CaptureContext& context) {
    if (context.stopRequested.load()) return FingerAnswer::Failed;
    try {
        SharedLinkHold hold(context.linkGuard);
        if (!LinkOpen(context)) return FingerAnswer::Failed;
        DeviceLink& link = *context.link;
        return link.transport->askFinger(link);
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        return FingerAnswer::Failed;
    }
}

}  // namespace livescan
