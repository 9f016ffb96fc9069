#include "platform/linux/linux_platform.h"

#include <dlfcn.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/linux/linux_text.h"

namespace livescan {

namespace linux_backend {

std::uint32_t LinuxPlatform::TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

void LinuxPlatform::SleepMs(std::uint32_t ms) {
    // The whole time, even when a signal of the host's interrupts the sleep.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

void LinuxPlatform::Yield() {
    sched_yield();
}

MessageTake LinuxPlatform::TakeMessage(std::uint32_t, std::uint32_t) {
    return MessageTake::None;
}

void* LinuxPlatform::Allocate(std::size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void LinuxPlatform::Release(void* block) {
    std::free(block);
}

bool LinuxPlatform::WaitPipe(const char*, std::uint32_t) {
    return false;
}

OpenStatus LinuxPlatform::OpenPipe(const char*, OsHandle& handle) {
    handle = kInvalidHandle;
    return OpenStatus::Failed;
}

void LinuxPlatform::KeepLoaded() {
    // The address of any of this object's code names the shared object that
    // holds it. Opening it again with RTLD_NODELETE marks it so that no
    // dlclose, the host's or the loader's, unmaps it before the process ends;
    // the handle is kept on purpose. In a program the backend is linked
    // into, the name is the program's and there is nothing to keep.
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&Os), &self) == 0 || self.dli_fname == nullptr) return;
    if (dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
        dlerror();
    }
}

int LinuxPlatform::Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    return linux_backend::Gbk936ToUtf16(text, out, capacity);
}

}  // namespace linux_backend

// Never destroyed: the capture context releases its links while the library
// unloads, after ordinary static objects may already be gone.
Platform& Os() {
    alignas(linux_backend::LinuxPlatform) static unsigned char storage[sizeof(linux_backend::LinuxPlatform)];
    static linux_backend::LinuxPlatform* const platform = new (storage) linux_backend::LinuxPlatform();
    return *platform;
}

}  // namespace livescan
