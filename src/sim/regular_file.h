// The files a simulated-device build reads and writes (its configuration,
// --replay, --save-frame) are regular files only. Anything else named there
// (a FIFO, a device, a pipe) could hold Init for as long as nobody writes
// to it: it is opened without waiting, looked at, and refused.
#pragma once

#include <cstdio>
#include <string>

namespace livescan::sim {

enum class FileUse { Read, Write };

// Opens `path` (in the system's narrow encoding) for binary reading, or for
// writing from empty, when it is a regular file (a file to write may also
// not exist yet). Null otherwise, with `error` saying why: "is not a
// regular file", or the system's reason; `missing` (may be null) is set when
// there is no such file. Never waits for another program.
std::FILE* OpenRegularFile(const std::string& path, FileUse use, std::string& error, bool* missing = nullptr);

#ifdef _WIN32
// The same for a path in UTF-16.
std::FILE* OpenRegularFileW(const std::wstring& path, FileUse use, std::string& error, bool* missing = nullptr);
#endif

}  // namespace livescan::sim
