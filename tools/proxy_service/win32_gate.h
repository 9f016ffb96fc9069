// The system's disk and CD-ROM interfaces, for the proxy service on real
// hardware: listed with the device installation services, opened with
// CreateFileA, and driven through the SCSI pass-through in the same 80-byte
// request buffer as the library's direct link.
#pragma once

#include <memory>

#include "proxy_session.h"

namespace livescan::proxy_service {

std::unique_ptr<DeviceGate> MakeSystemGate();

}  // namespace livescan::proxy_service
