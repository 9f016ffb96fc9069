#include "sim/so/linux_sim_system.h"

#include "platform/linux/linux_system.h"

namespace livescan::sim {

LinuxSimSystem::LinuxSimSystem(const void* objectCode) : objectCode_(objectCode) {
}

std::uint32_t LinuxSimSystem::TickCount() {
    return linux_backend::Ticks();
}

std::uint32_t LinuxSimSystem::Sleep(std::uint32_t ms) {
    linux_backend::SleepFor(ms);
    return linux_backend::Ticks();
}

void LinuxSimSystem::KeepLoaded() {
    if (objectCode_ != nullptr) linux_backend::KeepLoadedObjectOf(objectCode_);
}

ThreadMark LinuxSimSystem::ThisThread() {
    return linux_backend::ThisThreadMark();
}

bool LinuxSimSystem::ThreadEnded(ThreadMark mark) {
    return linux_backend::ThreadMarkEnded(mark);
}

void LinuxSimSystem::Pause() {
    linux_backend::SleepFor(1);
}

std::int64_t LinuxSimSystem::ClockUs() {
    return linux_backend::Microseconds();
}

void LinuxSimSystem::SleepFor(std::uint32_t ms) {
    linux_backend::SleepFor(ms);
}

}  // namespace livescan::sim
