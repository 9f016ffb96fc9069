// The session's frame buffers and the tables for its device's frames, made
// ready for a sensor record, and the path its frames take to the output.
#pragma once

#include <cstdint>

#include "image/frame_pipeline.h"

namespace livescan {

struct CaptureContext;
struct DeviceParams;

// The largest frame the library takes, raw or resampled. A storage frame is
// read in at most 256 chunks (the chunk index is 8-bit) of 65536 bytes, so no
// device can deliver more; the bound also keeps a device's record from asking
// for an absurd allocation.
constexpr std::uint64_t kMaxFrameBytes = 256u * 65536u;

// A record the pipeline can serve within its buffers: every step reads
// width x height bytes of the raw frame, and the frame and its 500-dpi form
// stay within kMaxFrameBytes.
bool FitsPipeline(const DeviceParams& params);

// How frames of one sensor record become the output image: the path they
// take and whether it has a work buffer, of what size (the frame at 500 dpi,
// or the keystone correction's two planes). Decided here alone: the buffers
// are sized and the pipeline is run from this value.
struct FramePlan {
    FramePath path;
    bool work;
    std::int32_t workWidth;
    std::int32_t workHeight;
};
FramePlan FramePlanOf(const DeviceParams& params);

// Sizes `rawFrame` (imageSize bytes) and `workBuffer` (the plan's) for
// `params`, reusing what still fits, and prepares the resampling tables. A
// plan without a work buffer leaves the one there is as it stands. The
// smoothed path's area is taken once here rather than for every frame,
// and given back for any other path; without memory for it the sizing still
// succeeds (each frame then looks for it, as SmoothToOutput says). False
// when the record asks for more than the pipeline serves or no memory can
// be had for the frame or the work buffer.
bool SizeFrameBuffers(CaptureContext& context, const DeviceParams& params);

// Frees the buffers and the smoothing's area (unload).
void ReleaseFrameBuffers(CaptureContext& context);

// The frame in `rawFrame` as the pipeline takes it; `fresh` when this
// attempt read it whole.
FrameInput FrameInputOf(CaptureContext& context, bool fresh);

}  // namespace livescan
