// Overlapped transfers with a time limit and a stop signal, for every
// device and pipe handle of the backend (all are opened overlapped).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/win32/win32_api.h"

namespace livescan::win32 {

// Starts one transfer on `ov` (ReadFile, WriteFile or DeviceIoControl with
// that OVERLAPPED); returns what the call returned.
using StartTransfer = BOOL (*)(HANDLE handle, OVERLAPPED& ov, void* context);

// Runs the transfer and waits for it to end, for `timeoutMs` to pass
// (kNoTimeLimit: no limit) or for `stop` (may be kInvalidHandle) to be
// raised; a transfer that did not end in time is cancelled and waited for,
// since its buffers stay in use until it ends. `moved` gets the bytes the
// transfer moved. A read that filled its buffer with part of a longer pipe
// message is Done.
IoStatus RunOverlapped(HANDLE handle, OsHandle stop, DWORD timeoutMs, StartTransfer start, void* context, DWORD& moved);

}  // namespace livescan::win32
