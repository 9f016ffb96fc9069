// GBK text conversion, shared with the simulated platform when it is built
// for Windows. Free of <windows.h>.
#pragma once

#include <cstdint>

namespace livescan::win32 {

// Converts zero-terminated GBK (code page 936) text to UTF-16, terminator
// included, whatever the system's ANSI code page is. With `capacity` 0
// returns the units needed; otherwise the units written, or 0 when the text
// is absent, cannot be converted or does not fit.
int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity);

}  // namespace livescan::win32
