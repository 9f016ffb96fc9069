// Code page 936 to UTF-16 for the simulated platform, with the outcome
// MultiByteToWideChar(936, 0, text, -1, out, capacity) gives: the terminator
// counted, capacity 0 asks for the size, 0 when the text does not fit.
#include "platform/sim/sim_platform.h"

#ifdef _WIN32

// The cross-compiled test programs run on the system's own converter.
#include "platform/win32/win32_text.h"

namespace livescan::sim {

int SimPlatform::Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    return win32::Gbk936ToUtf16(text, out, capacity);
}

}  // namespace livescan::sim

#else

#include "platform/linux/linux_text.h"

namespace livescan::sim {

int SimPlatform::Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    return linux_backend::Gbk936ToUtf16(text, out, capacity);
}

}  // namespace livescan::sim

#endif
