#include "platform/win32/win32_text.h"

#include "platform/win32/win32_api.h"

namespace livescan::win32 {

namespace {
constexpr UINT kGbkCodePage = 936;
}

int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    if (text == nullptr || capacity < 0 || (capacity > 0 && out == nullptr)) return 0;
    static_assert(sizeof(WCHAR) == sizeof(std::uint16_t), "UTF-16 units");
    return MultiByteToWideChar(kGbkCodePage, 0, text, -1, reinterpret_cast<LPWSTR>(out), capacity);
}

}  // namespace livescan::win32
