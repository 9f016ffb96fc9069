// One capture attempt: read a raw frame and turn it into the output image.
#pragma once

#include <cstdint>

namespace livescan {

struct CaptureContext;

// 1 success; -1 `out` null; -4 no link or a storage chunk read failed; -9 the
// HID read failed or no transport. `out` holds 92160 bytes, or 93238 with
// `asBmp`; the raw form has been through the raw-data tone map. `imageMade`
// (when not null) is set once an image has been written to `out`.
int CaptureAttempt(CaptureContext& context, std::uint8_t* out, bool asBmp, bool* imageMade = nullptr);

// Reads the raw frame into rawFrame (flipped, and resampled into workBuffer
// when below 480 dpi). 1, -4 or -9.
int ReadRawFrame(CaptureContext& context);

}  // namespace livescan
