// Identification of a mass-storage device over its vendor commands.
#pragma once

namespace livescan {

struct SensorIdentity;
struct StorageLink;

// Clears the information block, reads it (0x8002) and the product string
// (0x8000), then takes the fixed FPC1011C record or reads the parameter
// banks (0x8009), into `identity`. True when the device is the maker's and
// its record is valid; every failing command ends it at once, leaving what
// was read so far in `identity`.
bool IdentifyStorageSensor(StorageLink* link, SensorIdentity& identity);

}  // namespace livescan
