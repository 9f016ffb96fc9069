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

// Keeps the shared object that holds `code` (any address of its code)
// mapped until the process ends, whatever dlclose calls are made. In a
// program the code is linked into there is nothing to keep.
void KeepLoadedObjectOf(const void* code);

}  // namespace livescan::linux_backend
