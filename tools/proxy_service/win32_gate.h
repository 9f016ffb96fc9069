// The system's disk and CD-ROM interfaces, for the proxy service on real
// hardware: listed with the device installation services, opened with
// CreateFileA, and driven through the SCSI pass-through in the same request
// buffer as the library's direct link (80 bytes in the 32-bit service, 88 in
// the 64-bit one).
#pragma once

#include <memory>

#include "proxy_session.h"

namespace livescan::proxy_service {

std::unique_ptr<DeviceGate> MakeSystemGate();

}  // namespace livescan::proxy_service
