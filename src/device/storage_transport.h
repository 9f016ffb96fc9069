// The mass-storage transport: frames in chunks of vendor command 0x8004,
// beeps with vendor command 8, over a storage link (direct or through the
// proxy service).
#pragma once

#include "device/transport.h"

namespace livescan {

const Transport& StorageTransport();

}  // namespace livescan
