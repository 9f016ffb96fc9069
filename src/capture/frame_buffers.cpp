#include "capture/frame_buffers.h"

#include <cstddef>
#include <cstdint>

#include "capture/capture_context.h"
#include "device/device_params.h"
#include "image/frame_ops.h"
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

    const FramePlan plan = FramePlanOf(p);
    if (plan.path != FramePath::Smoothed) {
        os.Release(context.smoothingArea);
        context.smoothingArea = nullptr;
    } else if (context.smoothingArea == nullptr) {
        context.smoothingArea = os.Allocate(kOutputBytes);
    }
    if (!plan.work) return true;  // the frame is used as it arrives
    const std::int32_t targetWidth = plan.workWidth;
    const std::int32_t targetHeight = plan.workHeight;
    if (plan.path == FramePath::Resampled) {
        PrepareResampleTables(&context.resampleTables, p.width, p.height, targetWidth, targetHeight);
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
    os.Release(context.smoothingArea);
    context.rawFrame = nullptr;
    context.workBuffer = nullptr;
    context.smoothingArea = nullptr;
    context.rawFrameSize = 0;
}

FramePlan FramePlanOf(const DeviceParams& p) {
    // The first that fits the record, in this order.
    if (Is400x302Sensor(p)) return {FramePath::Keystone, true, kKeystoneWorkWidth, kKeystoneWorkHeight};
    // 0 dpi counts as below: the frame goes the resampled way, at its own size.
    if (p.xResolution < kScaleBelowDpi) return {FramePath::Resampled, true, ScaledWidth(p), ScaledHeight(p)};
    if (Is256x360Sensor(p)) return {FramePath::Smoothed, false, 0, 0};
    return {FramePath::Fitted, false, 0, 0};
}

FrameInput FrameInputOf(CaptureContext& context, bool fresh) {
    const DeviceParams& p = context.deviceParams;
    FrameInput input;
    input.frame = context.rawFrame;
    input.width = p.width;
    input.height = p.height;
    input.bottomFirst = p.flipRows != 0;
    input.path = FramePlanOf(p).path;
    input.work = context.workBuffer;
    input.workWidth = context.workWidth;
    input.workHeight = context.workHeight;
    input.tables = &context.resampleTables;
    input.smoothingArea = context.smoothingArea;
    input.fresh = fresh;
    return input;
}

}  // namespace livescan
