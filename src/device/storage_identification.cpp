/*
 * Decides from a device's answers whether it is the maker's and which sensor record applies. The
 * information block is read first, then the product string, whose text selects either a record
 * built here or one read from the device's two parameter banks. Each step runs only if the one
 * before it succeeded.
 */
#include "device/storage_identification.h"

#include <cstring>

#include "device/sensor_identity.h"
#include "device/vendor_command.h"

namespace livescan {

namespace {

constexpr std::uint32_t kProductBytes = 64;

DeviceParams Fpc1011cRecord(bool flipRows) {
    DeviceParams p{};
    std::memcpy(p.magic, "RZQM", 4);
    p.sensorKind = kSensorFpc1011c;
    p.width = 152;
    p.height = 200;
    p.xResolution = 363;
    p.yResolution = 363;
    p.bitsPerPixel = 8;
    p.flipRows = flipRows ? 1 : 0;
    // 152 x 200 pixels at one byte each.
    p.imageSize = 30400;
    return p;
}

// Expects the five-byte "QIRA-" to have been checked already. In "QIRA-FPC1011C-01-" the '0' is at
// 14 and the closing '-' at 16; the '1' at 15 is left to the caller, which flips rows for anything
// but '0'.
bool IsFpc1011cProduct(const char* product) {
    return std::memcmp(product + 5, "FPC1011C-", 9) == 0 && product[14] == '0' && product[16] == '-';
}

}  // namespace

StorageIdentification IdentifyStorageSensor(StorageLink* link, SensorIdentity& identity) {
    using Result = StorageIdentification;
    std::memset(identity.info, 0, sizeof identity.info);
    if (!SendVendorCommand(link, kCmdDeviceInfo, 0, identity.info, kDeviceInfoBlockBytes)) return Result::NoInfoBlock;

    char product[kProductBytes + 1] = {};
    if (!SendVendorCommand(link, kCmdProductString, 0, product, kProductBytes)) return Result::NoProductString;
    product[kProductBytes] = 0;
    if (std::memcmp(product, "QIRA-", 5) != 0) return Result::NotTheMakersProduct;

    if (IsFpc1011cProduct(product)) {
        identity.params = Fpc1011cRecord(product[15] != '0');
        return Result::Identified;
    }
    DeviceParams bank0{};
    if (!SendVendorCommand(link, kCmdParams, 0, &bank0, sizeof bank0)) return Result::NoRecord;
    if (!IsValidParams(&bank0)) return Result::InvalidRecord;
    if (!SendVendorCommand(link, kCmdParams, 1, &identity.params, sizeof(DeviceParams))) return Result::NoRecord;
    // Bank 1 is preferred, with bank 0 as the fallback. After a fallback, or when both banks are
    // identical, the comparison finds no difference and `paramBank` is 0.
    if (!IsValidParams(&identity.params)) identity.params = bank0;
    identity.paramBank = std::memcmp(&identity.params, &bank0, sizeof bank0) != 0 ? 1 : 0;
    return Result::Identified;
}

}  // namespace livescan
