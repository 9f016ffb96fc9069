// The system under liblivescan-sim.so.1's simulated platform: the Linux
// backend's CLOCK_MONOTONIC clock, sleep, threads and pinning
// (linux_system.h), waits that take real time and bus time kept on a
// schedule (real_time_system.h).
// Linux has no message queue for the library to serve: the system keeps the
// default of none.
#pragma once

#include <cstdint>

#include "platform/sim/real_time_system.h"

namespace livescan::sim {

class LinuxSimSystem final : public RealTimeSystem {
public:
    // `objectCode`: an address in the code of the shared object to keep
    // loaded.
    explicit LinuxSimSystem(const void* objectCode);

    std::uint32_t TickCount() override;
    std::uint32_t Sleep(std::uint32_t ms) override;
    void KeepLoaded() override;
    ThreadMark ThisThread() override;
    bool ThreadEnded(ThreadMark mark) override;
    void Pause() override;

protected:
    std::int64_t ClockUs() override;
    void SleepFor(std::uint32_t ms) override;

private:
    const void* objectCode_;
};

}  // namespace livescan::sim
