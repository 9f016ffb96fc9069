// A system of real time under the simulated platform, for the
// simulated-device builds of the library: a transfer's wait for what never
// comes lasts its time limit on the system's clock (or until its stop), and
// bus time is kept on a schedule. The clock and the sleep are the system's
// own (sim/dll/windows_system.h, sim/so/linux_sim_system.h).
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/sim/sim_system.h"

namespace livescan::sim {

class RealTimeSystem : public SimSystem {
public:
    // Sleeps in steps of a few milliseconds, looking at the stop between
    // them, until the time limit has passed on the microsecond clock.
    bool WaitOut(std::uint32_t timeoutMs, const Stopped& stopped) override;
    // Keeps the bus on a schedule: each transfer ends no earlier than the
    // bus's time since its busy spell began. A sleep that ends late is made
    // up by the transfers after it, so that a long run keeps the bus's rate
    // whatever the system's sleep granularity (about 1 ms under Wine and on
    // Linux, 15.6 ms on Windows by default).
    void BusBusy(std::uint32_t ms) override;

protected:
    // The system's monotonic clock in microseconds, and a sleep of `ms`
    // milliseconds on it.
    virtual std::int64_t ClockUs() = 0;
    virtual void SleepFor(std::uint32_t ms) = 0;

private:
    std::mutex busMutex_;
    std::int64_t busFreeAtUs_ = 0;  // when the bus's last transfer ends, on ClockUs()
};

}  // namespace livescan::sim
