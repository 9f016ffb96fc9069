// The interface classes as the system names them.
#pragma once

#include "platform/platform.h"
#include "platform/win32/win32_api.h"

namespace livescan::win32 {

// The device interface class of `cls`; false for none.
bool InterfaceGuid(InterfaceClass cls, GUID& guid);

}  // namespace livescan::win32
