#include "device/hid_exchange.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "capture/capture_context.h"
#include "device/device_params.h"
#include "device/hid_link.h"
#include "device/sensor_identification.h"

namespace livescan {

namespace {

constexpr std::uint32_t kFrameBytes = 64;
constexpr std::uint32_t kFrameDataBytes = 52;
constexpr std::uint8_t kRequestMarker = '!';
constexpr std::uint8_t kReplyMarker = '@';
// 255 is never sent: the sequence goes 0 to 254 and round again.
constexpr std::uint8_t kSequenceSkipped = 255;

// Offsets within both frames; bytes 4 to 11 differ by direction.
constexpr std::size_t kMarkerAt = 0;
constexpr std::size_t kSequenceAt = 1;
constexpr std::size_t kCommandAt = 2;
constexpr std::size_t kBulkInCapacityAt = 4;   // request
constexpr std::size_t kBulkOutLengthAt = 8;    // request
constexpr std::size_t kStatusAt = 4;           // reply
constexpr std::size_t kBulkInLengthAt = 8;     // reply
constexpr std::size_t kDataAt = 12;
static_assert(kDataAt + kFrameDataBytes == kFrameBytes, "the data field ends the frame");

// Identification takes each reply's data field into a cleared area this big.
constexpr std::size_t kIdentifyAreaBytes = 128;
constexpr std::size_t kInfoFromReplyAt = 1;      // command 5: DeviceInfo from data byte 1
constexpr std::size_t kInfoBytes = 64;
constexpr std::size_t kParamsFromReplyAt = 8;    // command 0: the record at data bytes 8 to 35

void PutLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t Le16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Holds the link's busy flag from a successful test-and-set to the end of
// the exchange, whichever way it ends; also moves the sequence byte past 255.
class ExchangeHold {
public:
    explicit ExchangeHold(HidLink& link)
        : link_(link), held_(link.busy.exchange(1, std::memory_order_acquire) == 0) {}
    ~ExchangeHold() {
        if (!held_) return;
        if (link_.sequence == kSequenceSkipped) link_.sequence = 0;
        link_.busy.store(0, std::memory_order_release);
    }
    ExchangeHold(const ExchangeHold&) = delete;
    ExchangeHold& operator=(const ExchangeHold&) = delete;
    bool Held() const { return held_; }

private:
    HidLink& link_;
    const bool held_;
};

// A HID record can only be served whole when its frame fits one command-1
// run, and a frame of no bytes would make every capture succeed without
// the device sending anything.
bool HidFrameServable(const DeviceParams& p) {
    return p.width != 0 && p.height != 0 && p.imageSize != 0 && p.imageSize <= kHidFrameCapacity;
}

}  // namespace

int HidExchange(HidLink* link, std::uint16_t command, const void* requestData, std::uint32_t requestLength,
                void* replyData, std::uint32_t replyCapacity, const void* bulkOut, std::uint32_t bulkOutLength,
                void* bulkIn, std::uint32_t bulkInCapacity, std::uint32_t* bulkInTaken) {
    if (link == nullptr) return kHidNoLink;
    ExchangeHold hold(*link);
    if (!hold.Held()) return kHidBusy;

    if (bulkOut == nullptr || bulkOutLength == 0) {
        bulkOut = nullptr;
        bulkOutLength = 0;
    }
    if (bulkIn == nullptr || bulkInCapacity == 0) {
        bulkIn = nullptr;
        bulkInCapacity = 0;
    }

    std::uint8_t request[kFrameBytes] = {};
    const std::uint8_t sequence = link->sequence;
    request[kMarkerAt] = kRequestMarker;
    request[kSequenceAt] = sequence;
    PutLe16(request + kCommandAt, command);
    PutLe32(request + kBulkInCapacityAt, bulkInCapacity);
    PutLe32(request + kBulkOutLengthAt, bulkOutLength);
    if (requestData != nullptr && requestLength != 0) {
        std::memcpy(request + kDataAt, requestData, std::min(requestLength, kFrameDataBytes));
    }
    link->sequence = static_cast<std::uint8_t>(sequence + 1);

    if (WriteReports(link, request, kFrameBytes) != 1) return kHidIoFailed;
    if (bulkOutLength != 0 &&
        WriteReports(link, static_cast<const std::uint8_t*>(bulkOut), bulkOutLength) != 1) {
        return kHidIoFailed;
    }
    std::uint8_t reply[kFrameBytes] = {};
    if (ReadReports(link, kFrameBytes, reply, kFrameBytes, nullptr) != 1) return kHidIoFailed;

    if (reply[kMarkerAt] != kReplyMarker || reply[kSequenceAt] != sequence || Le16(reply + kCommandAt) != command) {
        return kHidBadReply;
    }
    if (replyData != nullptr && replyCapacity != 0) {
        std::memcpy(replyData, reply + kDataAt, std::min(replyCapacity, kFrameDataBytes));
    }
    const std::uint32_t bulkInLength = Le32(reply + kBulkInLengthAt);
    if (bulkInLength != 0 &&
        ReadReports(link, bulkInLength, static_cast<std::uint8_t*>(bulkIn), bulkInCapacity, bulkInTaken) != 1) {
        return kHidIoFailed;
    }
    return static_cast<std::int32_t>(Le32(reply + kStatusAt));
}

int IdentifyHidSensor(CaptureContext& context, HidLink* link) {
    std::uint8_t area[kIdentifyAreaBytes] = {};
    // The results are not consulted: a reply that did not come leaves zeros.
    HidExchange(link, kHidCmdDeviceInfo, nullptr, 0, area, sizeof area, nullptr, 0, nullptr, 0, nullptr);
    std::memcpy(DeviceInfo, area + kInfoFromReplyAt, kInfoBytes);

    std::memset(area, 0, sizeof area);
    HidExchange(link, kHidCmdParams, nullptr, 0, area, sizeof area, nullptr, 0, nullptr, 0, nullptr);
    std::memcpy(&context.deviceParams, area + kParamsFromReplyAt, sizeof(DeviceParams));
    context.paramBank = 0;

    if (!HidFrameServable(context.deviceParams)) return 0;
    return SizeFrameBuffers(context);
}

}  // namespace livescan
