// One capture attempt: one raw frame over the transport in force, made into
// the output image.
#pragma once

#include <cstdint>

namespace livescan {

struct CaptureContext;

enum class AttemptResult {
    Made,         // the image is in the caller's buffer
    NoLink,       // no device link is open: nothing was done
    NoOutput,     // the caller's buffer is null: nothing was read
    LinkLost,     // a storage chunk read failed: the caller's buffer is untouched
    FrameFailed,  // the frame did not arrive whole; an image was made of the buffers as they stand
    Stopped,      // Close ended the link's transfers: the caller's buffer is untouched
};

// `out` holds 92160 bytes, or 93238 with `asBmp`; the raw form has been
// through the raw-data tone map. `imageMade` (when not null) is set once an
// image has been written to `out`. Attempts on several threads take turns.
AttemptResult CaptureAttempt(CaptureContext& context, std::uint8_t* out, bool asBmp, bool* imageMade = nullptr);

}  // namespace livescan
