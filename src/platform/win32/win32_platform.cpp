#include "platform/win32/win32_platform.h"

#include "platform/win32/win32_api.h"

#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"

namespace livescan::win32 {

std::uint32_t Win32Platform::TickCount() {
    return Ticks();
}

void Win32Platform::SleepMs(std::uint32_t ms) {
    SleepFor(ms);
}

void Win32Platform::Yield() {
    SwitchToThread();
}

ThreadMark Win32Platform::ThisThread() {
    return ThisThreadMark();
}

bool Win32Platform::ThreadEnded(ThreadMark mark) {
    return ThreadMarkEnded(mark);
}

void Win32Platform::Pause() {
    SleepFor(1);
}

void* Win32Platform::Allocate(std::size_t bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
}

void Win32Platform::Release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void Win32Platform::KeepLoaded() {
    // The address of any of this module's code names the module: the DLL
    // when this backend is linked into it, the program otherwise.
    PinModuleOf(reinterpret_cast<const void*>(&Os));
}

int Win32Platform::Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    return win32::Gbk936ToUtf16(text, out, capacity);
}

}  // namespace livescan::win32
