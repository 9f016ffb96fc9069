// Identification of a mass-storage device over its vendor commands.
#pragma once

namespace livescan {

struct SensorIdentity;
struct StorageLink;

// What identification came to: the device identified, or the first step
// that refused it.
enum class StorageIdentification {
    Identified,
    NoInfoBlock,          // the information block (0x8002) could not be read
    NoProductString,      // the product string (0x8000) could not be read
    NotTheMakersProduct,  // the product string does not begin "QIRA-"
    NoRecord,             // a parameter bank (0x8009) could not be read
    InvalidRecord,        // bank 0's record breaks a validity rule
};

// Clears the information block, reads it (0x8002) and the product string
// (0x8000), then takes the fixed FPC1011C record or reads the parameter
// banks (0x8009), into `identity`. Identified when the device is the maker's
// and its record is valid; every failing command ends it at once, leaving
// what was read so far in `identity`.
StorageIdentification IdentifyStorageSensor(StorageLink* link, SensorIdentity& identity);

}  // namespace livescan
