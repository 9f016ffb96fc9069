// GBK text conversion through iconv, shared with the simulated platform when
// it is built for Linux. Needs nothing else of the backend.
#pragma once

#include <cstdint>

namespace livescan::linux_backend {

// Converts zero-terminated GBK (code page 936) text to UTF-16, terminator
// included, as MultiByteToWideChar(936, 0, text, -1, out, capacity) does.
// With `capacity` 0 returns the units needed; otherwise the units written,
// or 0 when the text is absent, no converter can be had or it does not fit.
// A byte that starts no valid sequence becomes '?': the UTF-16 text never
// has more units than the GBK text has bytes.
int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity);

}  // namespace livescan::linux_backend
