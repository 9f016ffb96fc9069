#include "platform/win32/win32_pipes.h"

#include <algorithm>

#include "platform/win32/win32_io.h"
#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

namespace {

bool ServerGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

// Each transfer has an event of its own: two threads on two pipes never
// share one, and a completion can only wake its own waiter.
class TransferEvent {
public:
    TransferEvent() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~TransferEvent() {
        if (event_ != nullptr) ::CloseHandle(event_);
    }
    TransferEvent(const TransferEvent&) = delete;
    TransferEvent& operator=(const TransferEvent&) = delete;
    HANDLE get() const { return event_; }

private:
    HANDLE event_;
};

// Starts a read or write. On return `pending` tells whether it is still in
// flight; otherwise the result is in `ok`, `moved` and `error`.
void StartTransfer(HANDLE handle, void* buffer, DWORD length, bool write, OVERLAPPED& ov, bool& pending, bool& ok,
                   DWORD& moved, DWORD& error) {
    const BOOL started =
        write ? ::WriteFile(handle, buffer, length, nullptr, &ov) : ::ReadFile(handle, buffer, length, nullptr, &ov);
    error = started ? ERROR_SUCCESS : GetLastError();
    pending = !started && error == ERROR_IO_PENDING;
    ok = false;
    moved = 0;
    if (pending) return;
    if (started || error == ERROR_MORE_DATA) {
        // Completed at once: the count is only reliable from the overlapped record.
        ok = GetOverlappedResult(handle, &ov, &moved, FALSE) != 0 || GetLastError() == ERROR_MORE_DATA;
        if (!ok) error = GetLastError();
    }
}

// Waits for a started transfer to end; the buffer and `ov` must stay valid
// until this returns, which is why a cancelled one is still waited for.
void FinishTransfer(HANDLE handle, OVERLAPPED& ov, bool& ok, DWORD& moved, DWORD& error) {
    ok = GetOverlappedResult(handle, &ov, &moved, TRUE) != 0;
    error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error == ERROR_MORE_DATA) ok = true;
}

}  // namespace

bool TransferOverlapped(HANDLE handle, void* buffer, DWORD length, bool write, std::uint32_t& done) {
    done = 0;
    TransferEvent event;
    if (event.get() == nullptr) return false;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    bool pending = false, ok = false;
    DWORD moved = 0, error = 0;
    StartTransfer(handle, buffer, length, write, ov, pending, ok, moved, error);
    if (pending) FinishTransfer(handle, ov, ok, moved, error);
    done = moved;
    return ok;
}

bool Win32Platform::IsOverlappedPipe(OsHandle handle) {
    std::lock_guard<std::mutex> hold(pipesGuard_);
    return std::find(overlappedPipes_.begin(), overlappedPipes_.end(), handle) != overlappedPipes_.end();
}

void Win32Platform::AddOverlappedPipe(OsHandle handle) {
    std::lock_guard<std::mutex> hold(pipesGuard_);
    overlappedPipes_.push_back(handle);
}

void Win32Platform::DropOverlappedPipe(OsHandle handle) {
    std::lock_guard<std::mutex> hold(pipesGuard_);
    overlappedPipes_.erase(std::remove(overlappedPipes_.begin(), overlappedPipes_.end(), handle),
                           overlappedPipes_.end());
}

bool Win32Platform::WaitPipe(const char* name) {
    return name != nullptr && WaitNamedPipeA(name, NMPWAIT_USE_DEFAULT_WAIT) != 0;
}

OpenStatus Win32Platform::OpenPipe(const char* name, OsHandle& handle) {
    handle = kInvalidHandle;
    if (name == nullptr) return OpenStatus::Failed;
    HANDLE pipe = CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return OpenStatusFromLastError();
    try {
        AddOverlappedPipe(FromHandle(pipe));
    } catch (...) {
        ::CloseHandle(pipe);  // not tracked, it could not be written synchronously
        return OpenStatus::Failed;
    }
    handle = FromHandle(pipe);
    return OpenStatus::Ok;
}

PipeRead Win32Platform::ReadPipe(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                                 std::uint32_t& done) {
    done = 0;
    if (!IsOverlappedPipe(handle)) return PipeRead::Failed;
    if (length == 0) return PipeRead::Ok;
    if (buffer == nullptr) return PipeRead::Failed;

    TransferEvent event;
    if (event.get() == nullptr) return PipeRead::Failed;
    HANDLE pipe = AsHandle(handle);
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    bool pending = false, ok = false;
    DWORD moved = 0, error = 0;
    StartTransfer(pipe, buffer, length, false, ov, pending, ok, moved, error);
    bool cancelled = false;
    if (pending) {
        // INFINITE is 0xFFFFFFFF: "no limit" passes through unchanged.
        if (WaitForSingleObject(ov.hEvent, timeoutMs) != WAIT_OBJECT_0) {
            cancelled = true;
            CancelIoEx(pipe, &ov);
        }
        // Bytes that arrived between the timeout and the cancel complete the
        // read normally and are handed over rather than lost.
        FinishTransfer(pipe, ov, ok, moved, error);
    }
    if (ok) {
        done = moved;
        return PipeRead::Ok;
    }
    if (ServerGone(error)) return PipeRead::Closed;
    if (cancelled && error == ERROR_OPERATION_ABORTED) return PipeRead::TimedOut;
    return PipeRead::Failed;
}

}  // namespace livescan::win32
