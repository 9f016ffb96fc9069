// sim/livescan.dll's part of its platform (sim/library_platform.h): the real
// Windows clock, waits and message queue (windows_system.h), and its lines
// to the debugger output and the standard error stream.
#include <new>
#include <string>

#include "platform/win32/win32_api.h"
#include "sim/dll/windows_system.h"
#include "sim/library_configuration.h"
#include "sim/library_platform.h"

namespace livescan::sim {

// Each line to the debugger output; the important ones to the process's
// standard error too, whatever C runtime the host has (or none).
void LibraryTell(const std::string& text, bool important) {
    const std::string lines = PrefixedLines(kLibraryLinePrefix, text);
    OutputDebugStringA(lines.c_str());
    if (!important) return;
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(stream, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

SimSystem& LibrarySystem() {
    alignas(WindowsSystem) static unsigned char storage[sizeof(WindowsSystem)];
    static WindowsSystem* const system = new (storage) WindowsSystem(ThisLibrary());
    return *system;
}

}  // namespace livescan::sim
