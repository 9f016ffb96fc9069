#include "device/sensor_identification.h"

#include <cstring>

#include "capture/capture_context.h"
#include "device/device_params.h"
#include "device/vendor_command.h"
#include "platform/platform.h"

namespace livescan {

namespace {

constexpr std::uint32_t kInfoBytes = 64;
constexpr std::uint32_t kProductBytes = 64;

// The largest frame the library takes, raw or resampled. A storage frame is
// read in at most 256 chunks (the chunk index is 8-bit) of 65536 bytes, so no
// device can deliver more; the bound also keeps a device's record from asking
// for an absurd allocation.
constexpr std::uint64_t kMaxFrameBytes = 256u * 65536u;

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
    p.imageSize = 30400;
    return p;
}

bool IsFpc1011cProduct(const char* product) {
    return std::memcmp(product + 5, "FPC1011C-", 9) == 0 && product[14] == '0' && product[16] == '-';
}

// A record the pipeline can serve within its buffers: every step reads
// width x height bytes of the raw frame, and the frame and its 500-dpi form
// stay within the size limit.
bool FitsPipeline(const DeviceParams& p) {
    const std::uint64_t area = static_cast<std::uint64_t>(p.width) * p.height;
    if (area > p.imageSize || p.imageSize > kMaxFrameBytes) return false;
    const std::uint64_t scaled = static_cast<std::uint64_t>(ScaledWidth(p)) * ScaledHeight(p);
    return scaled <= kMaxFrameBytes;
}

}  // namespace

int SizeFrameBuffers(CaptureContext& context) {
    const DeviceParams& p = context.deviceParams;
    if (!FitsPipeline(p)) return 0;
    Platform& os = Os();

    if (context.rawFrame != nullptr && context.rawFrameSize != p.imageSize) {
        os.Release(context.rawFrame);
        context.rawFrame = nullptr;
        context.rawFrameSize = 0;
    }
    if (context.rawFrame == nullptr) {
        context.rawFrame = static_cast<std::uint8_t*>(os.Allocate(p.imageSize == 0 ? 1 : p.imageSize));
        if (context.rawFrame == nullptr) return 0;
        context.rawFrameSize = p.imageSize;
    }

    std::int32_t targetWidth;
    std::int32_t targetHeight;
    if (p.xResolution < kScaleBelowDpi) {
        targetWidth = ScaledWidth(p);
        targetHeight = ScaledHeight(p);
        PrepareResampleTables(&context.resampleTables, p.width, p.height, targetWidth, targetHeight);
    } else if (Is400x302Sensor(p)) {
        targetWidth = 300;
        targetHeight = 800;
    } else {
        return 1;  // the frame is used as it arrives
    }
    if (context.workBuffer != nullptr &&
        (context.workWidth != targetWidth || context.workHeight != targetHeight)) {
        os.Release(context.workBuffer);
        context.workBuffer = nullptr;
    }
    context.workWidth = targetWidth;
    context.workHeight = targetHeight;
    if (context.workBuffer == nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight);
        context.workBuffer = static_cast<std::uint8_t*>(os.Allocate(bytes == 0 ? 1 : bytes));
    }
    return context.workBuffer != nullptr ? 1 : 0;
}

int IdentifyStorageSensor(CaptureContext& context, StorageLink* link) {
    std::memset(DeviceInfo, 0, sizeof DeviceInfo);
    if (SendVendorCommand(link, kCmdDeviceInfo, 0, DeviceInfo, kInfoBytes) != 1) return 0;

    char product[kProductBytes + 1] = {};
    if (SendVendorCommand(link, kCmdProductString, 0, product, kProductBytes) != 1) return 0;
    product[kProductBytes] = 0;
    if (std::memcmp(product, "QIRA-", 5) != 0) return 0;

    if (IsFpc1011cProduct(product)) {
        context.deviceParams = Fpc1011cRecord(product[15] != '0');
    } else {
        DeviceParams bank0{};
        if (SendVendorCommand(link, kCmdParams, 0, &bank0, sizeof bank0) != 1) return 0;
        if (!IsValidParams(&bank0)) return 0;
        if (SendVendorCommand(link, kCmdParams, 1, &context.deviceParams, sizeof(DeviceParams)) != 1) return 0;
        if (!IsValidParams(&context.deviceParams)) context.deviceParams = bank0;
        context.paramBank =
            std::memcmp(&context.deviceParams, &bank0, sizeof bank0) != 0 ? 1 : 0;
    }
    return SizeFrameBuffers(context);
}

}  // namespace livescan
