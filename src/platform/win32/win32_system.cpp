#include "platform/win32/win32_system.h"

#include "platform/win32/win32_api.h"

namespace livescan::win32 {

std::uint32_t Ticks() {
    return GetTickCount();
}

void SleepFor(std::uint32_t ms) {
    ::Sleep(ms);
}

void PinModuleOf(const void* code) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(code), &module);
}

}  // namespace livescan::win32
