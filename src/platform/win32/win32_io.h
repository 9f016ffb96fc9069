// The one mapping of a failed open's system error to the seam's terms.
#pragma once

#include "platform/platform.h"

namespace livescan::win32 {

// Reads the calling thread's last error: access denied, or failed.
OpenStatus OpenStatusFromLastError();

}  // namespace livescan::win32
