// The retried device operations behind the exports: capture and beep, each
// retried for up to 5000 ms by the retry rule of the transport in use (the
// mass-storage device looked for anew between tries, the HID link tried
// again), and the guarded finger check, which is not retried.
#pragma once

#include <cstdint>

#include "device/transport.h"

namespace livescan {

struct CaptureContext;

enum class RetryResult {
    Done,
    NoDevice,     // no device, or it was lost: retries ran out, or the session is stopped
    BadArgument,  // a missing buffer, refused once a link is known to be open
};

// One image into `buffer` (92160 bytes, or 93238 with `asBmp`). `imageMade`
// as CaptureAttempt sets it.
RetryResult CaptureWithRetry(CaptureContext& context, std::uint8_t* buffer, bool asBmp, bool* imageMade = nullptr);
// One beep of `beepType` (0, 1 or 2).
RetryResult BeepWithRetry(CaptureContext& context, std::int32_t beepType);
// One finger query. Failed once the session is stopped, with no link open,
// or when the query throws.
FingerAnswer GuardedFingerCheck(CaptureContext& context);

}  // namespace livescan
