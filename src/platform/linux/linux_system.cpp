#include "platform/linux/linux_system.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace livescan::linux_backend {

namespace {

timespec Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

}  // namespace

std::uint32_t Ticks() {
    const timespec now = Monotonic();
    const std::uint64_t ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::int64_t Microseconds() {
    const timespec now = Monotonic();
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void SleepFor(std::uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

std::uint64_t ThisThreadMark() {
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

bool ThreadMarkEnded(std::uint64_t mark) {
    const long tid = static_cast<long>(mark);
    if (tid <= 0) return false;
    return syscall(SYS_tgkill, static_cast<long>(getpid()), tid, 0L) == -1 && errno == ESRCH;
}

void KeepLoadedObjectOf(const void* code) {
    // The address names the shared object that holds it. Opening it again
    // with RTLD_NODELETE marks it so that no dlclose, the host's or the
    // loader's, unmaps it before the process ends; the handle is kept on
    // purpose. In a program, the name is the program's.
    Dl_info self{};
    if (dladdr(code, &self) == 0 || self.dli_fname == nullptr) return;
    if (dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
        dlerror();
    }
}

}  // namespace livescan::linux_backend
