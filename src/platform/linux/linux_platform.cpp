#include "platform/linux/linux_platform.h"

#include <sched.h>

#include <cstdlib>

#include "platform/linux/linux_system.h"
#include "platform/linux/linux_text.h"

namespace livescan {

namespace linux_backend {

std::uint32_t LinuxPlatform::TickCount() {
    return Ticks();
}

void LinuxPlatform::SleepMs(std::uint32_t ms) {
    SleepFor(ms);
}

void LinuxPlatform::Yield() {
    sched_yield();
}

ThreadMark LinuxPlatform::ThisThread() {
    return ThisThreadMark();
}

bool LinuxPlatform::ThreadEnded(ThreadMark mark) {
    return ThreadMarkEnded(mark);
}

void LinuxPlatform::Pause() {
    SleepFor(1);
}

void* LinuxPlatform::Allocate(std::size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void LinuxPlatform::Release(void* block) {
    std::free(block);
}

void LinuxPlatform::KeepLoaded() {
    // Any address of this code names the object that holds it.
    KeepLoadedObjectOf(reinterpret_cast<const void*>(&Ticks));
}

int LinuxPlatform::Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    return linux_backend::Gbk936ToUtf16(text, out, capacity);
}

}  // namespace linux_backend

}  // namespace livescan
