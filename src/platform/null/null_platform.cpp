#include "platform/null/null_platform.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace livescan::null_backend {

namespace {

// The one list every class has: empty.
char emptyList;

}  // namespace

std::uint32_t NullPlatform::TickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void NullPlatform::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void NullPlatform::Yield() {
    std::this_thread::yield();
}

ThreadMark NullPlatform::ThisThread() {
    static std::atomic<ThreadMark> last{kNoThread};
    static thread_local const ThreadMark mark = last.fetch_add(1) + 1;
    return mark;
}

void NullPlatform::Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void* NullPlatform::Allocate(std::size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void NullPlatform::Release(void* block) {
    std::free(block);
}

void* NullPlatform::OpenInterfaceList(InterfaceClass) {
    return &emptyList;
}

ListStep NullPlatform::ListInterface(void*, std::uint32_t, InterfaceEntry&) {
    return ListStep::End;
}

void NullPlatform::CloseInterfaceList(void*) {
}

OpenStatus NullPlatform::OpenDevice(const char*, OsHandle& handle) {
    handle = kInvalidHandle;
    return OpenStatus::Failed;
}

bool NullPlatform::CloseHandle(OsHandle) {
    return false;
}

OsHandle NullPlatform::NewStopSignal() {
    return kInvalidHandle;
}

void NullPlatform::RaiseStop(OsHandle) {
}

bool NullPlatform::StopRaised(OsHandle) {
    return false;
}

IoStatus NullPlatform::Read(OsHandle, void*, std::uint32_t, std::uint32_t, OsHandle, std::uint32_t& done) {
    done = 0;
    return IoStatus::Failed;
}

IoStatus NullPlatform::Write(OsHandle, const void*, std::uint32_t, std::uint32_t, OsHandle, std::uint32_t& done) {
    done = 0;
    return IoStatus::Failed;
}

IoStatus NullPlatform::ScsiPassThrough(OsHandle, const ScsiRequest&, std::uint32_t, OsHandle, std::uint32_t& moved) {
    moved = 0;
    return IoStatus::Failed;
}

bool NullPlatform::HidAttributes(OsHandle, std::uint16_t&, std::uint16_t&) {
    return false;
}

bool NullPlatform::HidReportLengths(OsHandle, std::uint16_t&, std::uint16_t&) {
    return false;
}

void NullPlatform::KeepLoaded() {
}

int NullPlatform::Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    if (text == nullptr) return 0;
    int needed = 1;
    for (const char* c = text; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) return 0;
        ++needed;
    }
    if (capacity == 0) return needed;
    if (out == nullptr || capacity < needed) return 0;
    for (int i = 0; i < needed; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return needed;
}

}  // namespace livescan::null_backend
