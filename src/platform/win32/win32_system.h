// The system services the Windows backend's clock, waits, message queue and
// module pinning are made of, as plain functions. Win32Platform is built on
// them; the simulated-device DLL, whose simulated platform runs on the real
// clock and message queue, calls them without taking in the rest of the
// backend. Free of <windows.h>.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace livescan::win32 {

// GetTickCount: milliseconds since the system started; wraps at 2^32.
std::uint32_t Ticks();

// Sleep(ms).
void SleepFor(std::uint32_t ms);

// The calling thread's mark: its thread identifier, and a digest of the
// time it was created that tells it from a later thread given the same
// identifier. Worked out once per thread.
ThreadMark ThisThreadMark();

// Platform::ThreadEnded for a mark of ThisThreadMark: the thread of its
// identifier is gone, or is another process's thread or one created at
// another time, or it has ended (its object is signalled; Windows signals a
// killed thread once it has ended the thread's transfers).
bool ThreadMarkEnded(ThreadMark mark);

// Removes the first queued message numbered first..last of the calling
// thread (any of its windows, or a thread message), as
// Platform::TakeMessage promises: a quit message is reported, any other is
// translated and dispatched.
MessageTake TakeThreadMessage(std::uint32_t first, std::uint32_t last);

// Pins the module that holds `code` (any address of its code): it stays
// loaded until the process ends, whatever FreeLibrary calls are made.
void PinModuleOf(const void* code);

}  // namespace livescan::win32
