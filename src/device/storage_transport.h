// The mass-storage transport: the first maker's device among the disk and
// CD-ROM interfaces (storage_discovery.h), frames in chunks of vendor
// command 0x8004 and beeps with vendor command 8 over its storage link
// (direct or through the proxy service); no finger sensor. Its opens are
// counted, and a retry looks for the device anew.
#pragma once

#include "device/transport.h"

namespace livescan {

const Transport& StorageTransport();

}  // namespace livescan
