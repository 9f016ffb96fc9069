// Waiting for a descriptor beside a stop signal, as every bounded transfer
// of the backend does (linux_io.cpp, linux_scsi.cpp, linux_watch.cpp).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace livescan::linux_backend {

// The descriptor of a seam handle; -1 for one that cannot be.
int Fd(OsHandle handle);

// CLOCK_MONOTONIC in milliseconds, not wrapped.
std::uint64_t NowMs();

constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};
// The moment a wait of `timeoutMs` from now ends (kNoTimeLimit: never).
std::uint64_t DeadlineOf(std::uint32_t timeoutMs);

// How a wait for a descriptor ended.
enum class Ready { Yes, TimedOut, Stopped, HungUp, Failed };

// Waits until `fd` is ready for `events`, `stop` (-1: none) is raised or
// `deadline` passes. The stop wins over readiness that came with it. A
// signal of the host's that interrupts the poll does not shorten the wait.
Ready WaitReady(int fd, short events, int stop, std::uint64_t deadline);

// True for the errors a device that has gone answers with.
bool Gone(int error);

}  // namespace livescan::linux_backend
