// What the simulated platform takes from the system it runs on: the clock,
// sleeping, the waits of transfers, the calling thread's messages and
// keeping the binary loaded.
//
// By default a platform runs on its own virtual system: a clock that moves
// only when a sleep, a wait or a test moves it, per-thread message queues
// that tests fill, and threads that a test may end where they stand. The simulated-device DLL runs its platform on the
// real Windows clock and message queue instead, so that its simulated
// devices take real time.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/sim/sim_endpoints.h"

namespace livescan::sim {

class SimSystem {
public:
    virtual ~SimSystem() = default;

    // Milliseconds since some start; wraps at 2^32.
    virtual std::uint32_t TickCount() = 0;
    // Blocks the calling thread for about `ms` milliseconds; returns the
    // tick count on waking.
    virtual std::uint32_t Sleep(std::uint32_t ms) = 0;
    // A transfer found nothing to hand over, as a device that sends nothing:
    // it waits out its time limit (kNoTimeLimit: without end) or until
    // `stopped` (may be empty) turns true. True when the stop ended it.
    virtual bool WaitOut(std::uint32_t timeoutMs, const Stopped& stopped) = 0;
    // A transfer keeps the bus busy for `ms` milliseconds: it ends no
    // earlier than that after the bus's last one.
    virtual void BusBusy(std::uint32_t ms) = 0;
    // As Platform::TakeMessage, on the calling thread's queue. Default, as
    // the seam's, for a system without thread message queues: None.
    virtual MessageTake TakeMessage(std::uint32_t /*first*/, std::uint32_t /*last*/) { return MessageTake::None; }
    // As Platform::KeepLoaded.
    virtual void KeepLoaded() = 0;
    // As Platform::ThisThread and ThreadEnded. Defaults, for a system that
    // cannot tell: marks numbered in the order threads first ask, none
    // ever ended.
    virtual ThreadMark ThisThread();
    virtual bool ThreadEnded(ThreadMark /*mark*/) { return false; }
    // As Platform::Pause; by default a tenth of a millisecond of real time.
    virtual void Pause();
};

}  // namespace livescan::sim
