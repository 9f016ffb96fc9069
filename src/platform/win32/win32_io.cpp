#include "platform/win32/win32_api.h"

#include "platform/win32/win32_io.h"
#include "platform/win32/win32_overlapped.h"
#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

namespace {

struct Buffer {
    void* data;
    DWORD length;
};

BOOL StartRead(HANDLE handle, OVERLAPPED& ov, void* context) {
    auto* b = static_cast<Buffer*>(context);
    return ::ReadFile(handle, b->data, b->length, nullptr, &ov);
}

BOOL StartWrite(HANDLE handle, OVERLAPPED& ov, void* context) {
    auto* b = static_cast<Buffer*>(context);
    return ::WriteFile(handle, b->data, b->length, nullptr, &ov);
}

}  // namespace

// The one place where an open failure's system code is looked at.
OpenStatus OpenStatusFromLastError() {
    return GetLastError() == ERROR_ACCESS_DENIED ? OpenStatus::AccessDenied : OpenStatus::Failed;
}

OpenStatus Win32Platform::OpenDevice(const char* path, OsHandle& handle) {
    handle = kInvalidHandle;
    if (path == nullptr) return OpenStatus::Failed;
    // Overlapped, so that every transfer can be given a time limit and a
    // stop; the handle's other uses (the HID class services) are unchanged.
    HANDLE opened = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return OpenStatusFromLastError();
    handle = FromHandle(opened);
    return OpenStatus::Ok;
}

bool Win32Platform::CloseHandle(OsHandle handle) {
    return ::CloseHandle(AsHandle(handle)) != 0;
}

OsHandle Win32Platform::NewStopSignal() {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event != nullptr ? FromHandle(event) : kInvalidHandle;
}

void Win32Platform::RaiseStop(OsHandle stop) {
    if (stop != kInvalidHandle) SetEvent(AsHandle(stop));
}

bool Win32Platform::StopRaised(OsHandle stop) {
    return stop != kInvalidHandle && WaitForSingleObject(AsHandle(stop), 0) == WAIT_OBJECT_0;
}

IoStatus Win32Platform::Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                             OsHandle stop, std::uint32_t& done) {
    done = 0;
    if (length == 0) return IoStatus::Done;
    if (buffer == nullptr) return IoStatus::Failed;
    Buffer b{buffer, length};
    DWORD moved = 0;
    const IoStatus status = RunOverlapped(AsHandle(handle), stop, timeoutMs, StartRead, &b, moved);
    done = moved;
    // A read that ends with no bytes has not read anything.
    if (status == IoStatus::Done && moved == 0) return IoStatus::Closed;
    return status;
}

IoStatus Win32Platform::Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                              OsHandle stop, std::uint32_t& done) {
    done = 0;
    Buffer b{const_cast<void*>(buffer), length};
    DWORD moved = 0;
    const IoStatus status = RunOverlapped(AsHandle(handle), stop, timeoutMs, StartWrite, &b, moved);
    done = moved;
    if (status == IoStatus::Done && moved != length) return IoStatus::Failed;
    return status;
}

}  // namespace livescan::win32
