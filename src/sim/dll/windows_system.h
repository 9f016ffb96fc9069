// The system under the simulated-device DLL's simulated platform: the real
// Windows clock, sleep and message queue, and the pinning of the DLL, from
// the Windows backend (win32_system.h); waits that take real time; and bus
// time paced on the performance counter.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/sim/sim_system.h"

namespace livescan::sim {

class WindowsSystem final : public SimSystem {
public:
    // `moduleCode`: an address in the code of the module to keep loaded.
    explicit WindowsSystem(const void* moduleCode);

    std::uint32_t TickCount() override;
    std::uint32_t Sleep(std::uint32_t ms) override;
    // Sleeps in steps of a few milliseconds, looking at the stop between
    // them, until the time limit has passed on the performance counter.
    bool WaitOut(std::uint32_t timeoutMs, const Stopped& stopped) override;
    // Keeps the bus on a schedule: each transfer ends no earlier than the
    // bus's time since its busy spell began. A sleep that ends late is made
    // up by the transfers after it, so that a long run keeps the bus's rate
    // whatever the system's sleep granularity (about 1 ms under Wine,
    // 15.6 ms on Windows by default).
    void BusBusy(std::uint32_t ms) override;
    MessageTake TakeMessage(std::uint32_t first, std::uint32_t last) override;
    void KeepLoaded() override;

private:
    const void* moduleCode_;
    std::mutex busMutex_;
    std::int64_t busFreeAtUs_ = 0;  // when the bus's last transfer ends, on Microseconds()
};

// The performance counter in microseconds.
std::int64_t Microseconds();

}  // namespace livescan::sim
