#include "device/hid_identification.h"

#include <cstddef>
#include <cstring>

#include "device/hid_exchange.h"
#include "device/sensor_identity.h"

namespace livescan {

namespace {

// Identification takes each reply's data field into a cleared area this big.
constexpr std::size_t kIdentifyAreaBytes = 128;
constexpr std::size_t kInfoFromReplyAt = 1;    // command 5: the information block from data byte 1
constexpr std::size_t kParamsFromReplyAt = 8;  // command 0: the record at data bytes 8 to 35

}  // namespace

bool HidFrameServable(const DeviceParams& p) {
    return p.width != 0 && p.height != 0 && p.imageSize != 0 && p.imageSize <= kHidFrameCapacity;
}

bool IdentifyHidSensor(HidLink* link, SensorIdentity& identity) {
    std::uint8_t area[kIdentifyAreaBytes] = {};
    HidRequest request;
    request.command = kHidCmdDeviceInfo;
    request.replyData = area;
    request.replyCapacity = sizeof area;
    HidExchange(link, request);
    std::memcpy(identity.info, area + kInfoFromReplyAt, kDeviceInfoBlockBytes);

    std::memset(area, 0, sizeof area);
    request.command = kHidCmdParams;
    HidExchange(link, request);
    std::memcpy(&identity.params, area + kParamsFromReplyAt, sizeof(DeviceParams));
    identity.paramBank = 0;
    return HidFrameServable(identity.params);
}

}  // namespace livescan
