// The one wait of the library: it keeps the calling thread's windows alive.
#pragma once

#include <cstdint>

namespace livescan {

// Waits `milliseconds` (a little more, never less) while dispatching the
// thread's window messages 0 to 136; 0 handles what is queued once and does
// not sleep. 1 when the time ran out, 0 when a quit message was taken.
int PumpWait(std::uint32_t milliseconds);

}  // namespace livescan
