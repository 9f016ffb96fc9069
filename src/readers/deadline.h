// A call's deadline, and the one way the extended interface waits for
// another thread: until something is ready, the call's operation is
// stopped (a cancel, a Close, an unplug) or the deadline comes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "device/operation_bound.h"

namespace livescan::readers {

// The longest any call waits: a mass-storage command's own one-hour limit
// and the library's 5 s margin (LSX_MAX_WAIT_MS).
constexpr std::uint32_t kLongestWaitMs = 3605000;

// Milliseconds on the platform's tick count from the moment it is made.
class Deadline {
public:
    // `ms` at most kLongestWaitMs (longer is taken as that).
    explicit Deadline(std::uint32_t ms);
    // A deadline for a wait without a caller's limit (a stream's own work).
    static Deadline Longest() { return Deadline(kLongestWaitMs); }

    bool Immediate() const { return ms_ == 0; }
    std::uint32_t EndTick() const { return start_ + ms_; }
    std::uint32_t LeftMs() const;
    bool Passed() const { return LeftMs() == 0; }

private:
    std::uint32_t start_;
    std::uint32_t ms_;
};

enum class WaitEnd {
    Ready,     // `ready` held
    TimedOut,  // the deadline came first
    Stopped,   // the operation's stop was raised
};

// Waits on `changed` under `lock` until `ready()`, `stop` (may be null) is
// raised or `deadline` comes; `ready` is tested first. Whoever makes `ready`
// true, or raises the stop, notifies `changed` (a stop is also seen within a
// few milliseconds without it).
//
// On a clock that moves only when something waits on it (the simulated
// platform's virtual clock), a wait that sees real time pass and the clock
// stand still moves the clock by as much, so that deadlines still come.
WaitEnd WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                const std::function<bool()>& ready, const Deadline& deadline, const OperationStop* stop);

// Sleeps `ms` on the platform (0: none), in short steps that end early once
// `stop` (may be null) is raised. False when the stop ended it.
bool PauseFor(std::uint32_t ms, const OperationStop* stop);

}  // namespace livescan::readers
