// Auto-capture: wait for a finger, then judge frame after frame and take the
// best once the score has been reached on enough frames in a row, or the
// best seen when the deadline comes.
#pragma once

#include <cstdint>

#include "livescan_ex.h"
#include "readers/cancel_signal.h"
#include "readers/deadline.h"

namespace livescan::readers {

class Reader;

// LSX_AutoCapture; `minQuality` 0 .. 100 and `consecutive` 1 or more,
// checked by the caller.
int AutoCapture(Reader& reader, int minQuality, int consecutive, const Deadline& deadline, CancelSignal* cancel,
                std::uint8_t* image, LSX_FrameInfo& frame);

}  // namespace livescan::readers
