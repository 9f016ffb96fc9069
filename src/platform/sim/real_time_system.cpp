#include "platform/sim/real_time_system.h"

#include <algorithm>

namespace livescan::sim {

namespace {

// How often a wait looks at its stop.
constexpr std::uint32_t kStopPollMs = 5;

// A busy spell goes on while transfers follow each other within this long;
// a bus idle for longer starts a new one. It is also the most a late
// wake-up is made up by.
constexpr std::int64_t kSpellGapUs = 20000;

}  // namespace

bool RealTimeSystem::WaitOut(std::uint32_t timeoutMs, const Stopped& stopped) {
    const std::int64_t start = ClockUs();
    for (;;) {
        if (stopped && stopped()) return true;
        std::uint32_t step = kStopPollMs;
        if (timeoutMs != kNoTimeLimit) {
            const std::int64_t waitedMs = (ClockUs() - start) / 1000;
            if (waitedMs >= timeoutMs) return false;
            step = std::min<std::uint32_t>(step, timeoutMs - static_cast<std::uint32_t>(waitedMs));
        }
        SleepFor(step);
    }
}

void RealTimeSystem::BusBusy(std::uint32_t ms) {
    std::int64_t owedUs = 0;
    {
        std::lock_guard<std::mutex> hold(busMutex_);
        const std::int64_t now = ClockUs();
        if (now - busFreeAtUs_ > kSpellGapUs) busFreeAtUs_ = now;
        busFreeAtUs_ += static_cast<std::int64_t>(ms) * 1000;
        owedUs = busFreeAtUs_ - now;
    }
    if (owedUs >= 1000) SleepFor(static_cast<std::uint32_t>(owedUs / 1000));
}

}  // namespace livescan::sim
