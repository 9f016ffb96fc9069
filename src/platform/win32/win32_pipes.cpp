#include "platform/win32/win32_api.h"

#include "platform/win32/win32_io.h"
#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

bool Win32Platform::WaitPipe(const char* name, std::uint32_t timeoutMs) {
    // An explicit wait, never the server's default: a server that took the
    // name first could ask any wait of its clients.
    const DWORD wait = timeoutMs == 0 ? 1 : (timeoutMs == kNoTimeLimit ? NMPWAIT_WAIT_FOREVER : timeoutMs);
    return name != nullptr && WaitNamedPipeA(name, wait) != 0;
}

OpenStatus Win32Platform::OpenPipe(const char* name, OsHandle& handle) {
    handle = kInvalidHandle;
    if (name == nullptr) return OpenStatus::Failed;
    // Reading and writing data is all a client needs: asking for more
    // (GENERIC_WRITE includes creating pipe instances) would fail against a
    // service that grants its clients no more.
    HANDLE pipe = CreateFileA(
        name, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return OpenStatusFromLastError();
    handle = FromHandle(pipe);
    return OpenStatus::Ok;
}

}  // namespace livescan::win32
