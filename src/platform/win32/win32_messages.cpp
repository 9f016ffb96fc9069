#include "platform/win32/win32_api.h"

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_system.h"

namespace livescan::win32 {

MessageTake TakeThreadMessage(std::uint32_t first, std::uint32_t last) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, first, last, PM_REMOVE)) return MessageTake::None;
    // Taken off the queue and not posted again: whoever asked to quit has
    // been answered by the wait ending.
    if (msg.message == WM_QUIT) return MessageTake::Quit;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return MessageTake::Dispatched;
}

MessageTake Win32Platform::TakeMessage(std::uint32_t first, std::uint32_t last) {
    return TakeThreadMessage(first, last);
}

}  // namespace livescan::win32
