#include "capture/frame_buffers.h"

#include <cstddef>
#include <cstdint>

#include "capture/capture_context.h"
#include "device/device_params.h"
#include "image/keystone.h"
#include "image/resample_tables.h"
#include "platform/platform.h"

namespace livescan {

bool FitsPipeline(const DeviceParams& p) {
    const std::uint64_t area = static_cast<std::uint64_t>(p.width) * p.height;
    if (area > p.imageSize || p.imageSize > kMaxFrameBytes) return false;
    const std::uint64_t scaled = static_cast<std::uint64_t>(ScaledWidth(p)) * ScaledHeight(p);
    return scaled <= kMaxFrameBytes;
}

bool SizeFrameBuffers(CaptureContext& context, const DeviceParams& p) {
    if (!FitsPipeline(p)) return false;
    Platform& os = Os();

    if (context.rawFrame != nullptr && context.rawFrameSize != p.imageSize) {
        os.Release(context.rawFrame);
        context.rawFrame = nullptr;
        context.rawFrameSize = 0;
    }
    if (context.rawFrame == nullptr) {
        context.rawFrame = static_cast<std::uint8_t*>(os.Allocate(p.imageSize == 0 ? 1 : p.imageSize));
        if (context.rawFrame == nullptr) return false;
        context.rawFrameSize = p.imageSize;
    }

    std::int32_t targetWidth;
    std::int32_t targetHeight;
    if (p.xResolution < kScaleBelowDpi) {
        targetWidth = ScaledWidth(p);
        targetHeight = ScaledHeight(p);
        PrepareResampleTables(&context.resampleTables, p.width, p.height, targetWidth, targetHeight);
    } else if (Is400x302Sensor(p)) {
        targetWidth = kKeystoneWorkWidth;
        targetHeight = kKeystoneWorkHeight;
    } else {
        return true;  // the frame is used as it arrives
    }
    if (context.workBuffer != nullptr && (context.workWidth != targetWidth || context.workHeight != targetHeight)) {
        os.Release(context.workBuffer);
        context.workBuffer = nullptr;
    }
    context.workWidth = targetWidth;
    context.workHeight = targetHeight;
    if (context.workBuffer == nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight);
        context.workBuffer = static_cast<std::uint8_t*>(os.Allocate(bytes == 0 ? 1 : bytes));
    }
    return context.workBuffer != nullptr;
}

void ReleaseFrameBuffers(CaptureContext& context) {
    Platform& os = Os();
    os.Release(context.rawFrame);
    os.Release(context.workBuffer);
    context.rawFrame = nullptr;
    context.workBuffer = nullptr;
    context.rawFrameSize = 0;
}

FramePath FramePathOf(const DeviceParams& p) {
    if (Is400x302Sensor(p)) return FramePath::Keystone;
    // 0 dpi counts as below: the frame goes the resampled way, at its own size.
    if (p.xResolution < kScaleBelowDpi) return FramePath::Resampled;
    if (Is256x360Sensor(p)) return FramePath::Smoothed;
    return FramePath::Fitted;
}

FrameInput FrameInputOf(CaptureContext& context, bool fresh) {
    const DeviceParams& p = context.deviceParams;
    FrameInput input;
    input.frame = context.rawFrame;
    input.width = p.width;
    input.height = p.height;
    input.bottomFirst = p.flipRows != 0;
    input.path = FramePathOf(p);
    input.work = context.workBuffer;
    input.workWidth = context.workWidth;
    input.workHeight = context.workHeight;
    input.tables = &context.resampleTables;
    input.fresh = fresh;
    return input;
}

}  // namespace livescan
