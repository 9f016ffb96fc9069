#include "platform/win32/win32_api.h"

#include "platform/win32/win32_io.h"
#include "platform/win32/win32_pipes.h"
#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

// The one place where an open failure's system code is looked at.
OpenStatus OpenStatusFromLastError() {
    return GetLastError() == ERROR_ACCESS_DENIED ? OpenStatus::AccessDenied : OpenStatus::Failed;
}

OpenStatus Win32Platform::OpenDevice(const char* path, OsHandle& handle) {
    handle = kInvalidHandle;
    if (path == nullptr) return OpenStatus::Failed;
    HANDLE opened = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return OpenStatusFromLastError();
    handle = FromHandle(opened);
    return OpenStatus::Ok;
}

bool Win32Platform::CloseHandle(OsHandle handle) {
    DropOverlappedPipe(handle);
    return ::CloseHandle(AsHandle(handle)) != 0;
}

bool Win32Platform::ReadFile(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t& done) {
    done = 0;
    if (IsOverlappedPipe(handle)) return TransferOverlapped(AsHandle(handle), buffer, length, false, done);
    DWORD moved = 0;
    const BOOL ok = ::ReadFile(AsHandle(handle), buffer, length, &moved, nullptr);
    done = moved;
    return ok != 0;
}

bool Win32Platform::WriteFile(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t& done) {
    done = 0;
    if (IsOverlappedPipe(handle)) {
        return TransferOverlapped(AsHandle(handle), const_cast<void*>(buffer), length, true, done);
    }
    DWORD moved = 0;
    const BOOL ok = ::WriteFile(AsHandle(handle), buffer, length, &moved, nullptr);
    done = moved;
    return ok != 0;
}

}  // namespace livescan::win32
