#include "platform/win32/win32_platform.h"

#include <new>

#include "platform/win32/win32_api.h"

#include "platform/win32/win32_text.h"

namespace livescan {

namespace win32 {

std::uint32_t Win32Platform::TickCount() {
    return GetTickCount();
}

void Win32Platform::SleepMs(std::uint32_t ms) {
    ::Sleep(ms);
}

void Win32Platform::Yield() {
    SwitchToThread();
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
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&Os)), &self);
}

int Win32Platform::Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    return win32::Gbk936ToUtf16(text, out, capacity);
}

}  // namespace win32

// Never destroyed: the capture context releases its links while the library
// unloads, after ordinary static objects may already be gone.
Platform& Os() {
    alignas(win32::Win32Platform) static unsigned char storage[sizeof(win32::Win32Platform)];
    static win32::Win32Platform* const platform = new (storage) win32::Win32Platform();
    return *platform;
}

}  // namespace livescan
