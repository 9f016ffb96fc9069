#include "sim/dll/windows_system.h"

#include <algorithm>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_system.h"

namespace livescan::sim {

namespace {

// How often a wait looks at its stop.
constexpr std::uint32_t kStopPollMs = 5;

// A busy spell goes on while transfers follow each other within this long;
// a bus idle for longer starts a new one. It is also the most a late
// wake-up is made up by.
constexpr std::int64_t kSpellGapUs = 20000;

}  // namespace

std::int64_t Microseconds() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::int64_t ticks = now.QuadPart;
    return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

WindowsSystem::WindowsSystem(const void* moduleCode) : moduleCode_(moduleCode) {
}

std::uint32_t WindowsSystem::TickCount() {
    return win32::Ticks();
}

std::uint32_t WindowsSystem::Sleep(std::uint32_t ms) {
    win32::SleepFor(ms);
    return win32::Ticks();
}

bool WindowsSystem::WaitOut(std::uint32_t timeoutMs, const Stopped& stopped) {
    const std::int64_t start = Microseconds();
    for (;;) {
        if (stopped && stopped()) return true;
        std::uint32_t step = kStopPollMs;
        if (timeoutMs != kNoTimeLimit) {
            const std::int64_t waitedMs = (Microseconds() - start) / 1000;
            if (waitedMs >= timeoutMs) return false;
            step = std::min<std::uint32_t>(step, timeoutMs - static_cast<std::uint32_t>(waitedMs));
        }
        win32::SleepFor(step);
    }
}

void WindowsSystem::BusBusy(std::uint32_t ms) {
    std::int64_t owedUs = 0;
    {
        std::lock_guard<std::mutex> hold(busMutex_);
        const std::int64_t now = Microseconds();
        if (now - busFreeAtUs_ > kSpellGapUs) busFreeAtUs_ = now;
        busFreeAtUs_ += static_cast<std::int64_t>(ms) * 1000;
        owedUs = busFreeAtUs_ - now;
    }
    if (owedUs >= 1000) win32::SleepFor(static_cast<std::uint32_t>(owedUs / 1000));
}

MessageTake WindowsSystem::TakeMessage(std::uint32_t first, std::uint32_t last) {
    return win32::TakeThreadMessage(first, last);
}

void WindowsSystem::KeepLoaded() {
    win32::PinModuleOf(moduleCode_);
}

}  // namespace livescan::sim
