// The HID class headers, which MinGW-w64 ships without C++ linkage guards.
#pragma once

#include "platform/win32/win32_api.h"

extern "C" {
#include <hidsdi.h>
}
