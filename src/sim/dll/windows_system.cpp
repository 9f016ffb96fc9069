#include "sim/dll/windows_system.h"

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_system.h"

namespace livescan::sim {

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

MessageTake WindowsSystem::TakeMessage(std::uint32_t first, std::uint32_t last) {
    return win32::TakeThreadMessage(first, last);
}

void WindowsSystem::KeepLoaded() {
    win32::PinModuleOf(moduleCode_);
}

ThreadMark WindowsSystem::ThisThread() {
    return win32::ThisThreadMark();
}

bool WindowsSystem::ThreadEnded(ThreadMark mark) {
    return win32::ThreadMarkEnded(mark);
}

void WindowsSystem::Pause() {
    win32::SleepFor(1);
}

std::int64_t WindowsSystem::ClockUs() {
    return Microseconds();
}

void WindowsSystem::SleepFor(std::uint32_t ms) {
    win32::SleepFor(ms);
}

}  // namespace livescan::sim
