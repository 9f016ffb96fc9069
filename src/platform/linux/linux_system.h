// The system services the Linux backend's clock, waits and module pinning
// are made of, as plain functions. LinuxPlatform is built on them; the
// simulated-device build liblivescan-sim.so.1, whose simulated platform runs
// on the real clock, calls them without taking in the rest of the backend
// (libudev, the sg driver, hidraw).
#pragma once

#include <cstdint>

namespace livescan::linux_backend {

// CLOCK_MONOTONIC in milliseconds; wraps at 2^32.
std::uint32_t Ticks();

// CLOCK_MONOTONIC in microseconds.
std::int64_t Microseconds();

// Sleeps `ms` milliseconds on CLOCK_MONOTONIC, the whole time even when a
// signal of the host's interrupts the sleep.
void SleepFor(std::uint32_t ms);

// The calling thread's mark: its thread identifier (gettid), asked of the
// kernel on every call and never kept, so that a child made by fork does
// not carry its parent thread's.
std::uint64_t ThisThreadMark();

// Platform::ThreadEnded for a mark of ThisThreadMark: no thread of this
// process has the identifier any more (tgkill with signal 0 answers ESRCH).
// A thread ended by the exit system call without unwinding is one. An
// identifier the kernel has given to a later thread of the process since
// counts as running: the kernel hands identifiers out again only after
// every other one up to pid_max.
bool ThreadMarkEnded(std::uint64_t mark);

// Keeps the shared object that holds `code` (any address of its code)
// mapped until the process ends, whatever dlclose calls are made. In a
// program the code is linked into there is nothing to keep.
void KeepLoadedObjectOf(const void* code);

}  // namespace livescan::linux_backend
