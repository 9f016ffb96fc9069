// Overlapped transfers on the client end of a named pipe.
#pragma once

#include <cstdint>

#include "platform/win32/win32_api.h"

namespace livescan::win32 {

// One read (write false) or write on a handle opened with
// FILE_FLAG_OVERLAPPED, waited for to its end. True when it completed; a read
// that filled `length` bytes of a longer pipe message counts as complete.
bool TransferOverlapped(HANDLE handle, void* buffer, DWORD length, bool write, std::uint32_t& done);

}  // namespace livescan::win32
