// The system under the simulated-device DLL's simulated platform: the real
// Windows clock, sleep, message queue and threads, and the pinning of the
// DLL, from the Windows backend (win32_system.h); waits that take real time; and bus
// time paced on the performance counter (real_time_system.h).
#pragma once

#include <cstdint>

#include "platform/sim/real_time_system.h"

namespace livescan::sim {

class WindowsSystem final : public RealTimeSystem {
public:
    // `moduleCode`: an address in the code of the module to keep loaded.
    explicit WindowsSystem(const void* moduleCode);

    std::uint32_t TickCount() override;
    std::uint32_t Sleep(std::uint32_t ms) override;
    MessageTake TakeMessage(std::uint32_t first, std::uint32_t last) override;
    void KeepLoaded() override;
    ThreadMark ThisThread() override;
    bool ThreadEnded(ThreadMark mark) override;
    void Pause() override;

protected:
    std::int64_t ClockUs() override;
    void SleepFor(std::uint32_t ms) override;

private:
    const void* moduleCode_;
};

// The performance counter in microseconds.
std::int64_t Microseconds();

}  // namespace livescan::sim
