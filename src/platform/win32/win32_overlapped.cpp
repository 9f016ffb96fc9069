#include "platform/win32/win32_overlapped.h"

#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

namespace {

// Each transfer has an event of its own: two threads on two handles never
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

// The system's word for a transfer that failed, in the seam's terms.
IoStatus StatusOf(DWORD error) {
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST: return IoStatus::Closed;
    default: return IoStatus::Failed;
    }
}

}  // namespace

IoStatus RunOverlapped(HANDLE handle, OsHandle stop, DWORD timeoutMs, StartTransfer start, void* context,
                       DWORD& moved) {
    moved = 0;
    HANDLE stopEvent = stop != kInvalidHandle ? AsHandle(stop) : nullptr;
    // A stop raised before the transfer starts ends it before it starts.
    if (stopEvent != nullptr && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return IoStatus::Cancelled;
    TransferEvent event;
    if (event.get() == nullptr) return IoStatus::Failed;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (start(handle, ov, context)) {
        // Done at once: the count is only reliable from the overlapped record.
        if (GetOverlappedResult(handle, &ov, &moved, FALSE)) return IoStatus::Done;
        const DWORD error = GetLastError();
        return error == ERROR_MORE_DATA ? IoStatus::Done : StatusOf(error);
    }
    DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) {
        GetOverlappedResult(handle, &ov, &moved, FALSE);
        return IoStatus::Done;
    }
    if (error != ERROR_IO_PENDING) return StatusOf(error);

    HANDLE waits[2] = {ov.hEvent, stopEvent};
    const DWORD count = stopEvent != nullptr ? 2 : 1;
    const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, timeoutMs);
    IoStatus ended = IoStatus::Done;
    if (woke != WAIT_OBJECT_0) {
        ended = woke == WAIT_OBJECT_0 + 1 ? IoStatus::Cancelled : IoStatus::TimedOut;
        CancelIoEx(handle, &ov);
    }
    // The transfer's buffers are in use until it has ended, cancelled or not.
    // Bytes that arrived between the wait and the cancel complete it
    // normally and are handed over rather than lost.
    if (GetOverlappedResult(handle, &ov, &moved, TRUE)) return IoStatus::Done;
    error = GetLastError();
    if (error == ERROR_MORE_DATA) return IoStatus::Done;
    if (error == ERROR_OPERATION_ABORTED && ended != IoStatus::Done) return ended;
    return StatusOf(error);
}

}  // namespace livescan::win32
