// The session's frame buffers and the tables for its device's frames, made
// ready for a sensor record, and the path its frames take to the output.
#pragma once

#include "image/frame_pipeline.h"

namespace livescan {

struct CaptureContext;
struct DeviceParams;

// Sizes `rawFrame` (imageSize bytes) and `workBuffer` (the frame at 500 dpi,
// or the keystone correction's two planes) for `params`, reusing what still
// fits, and prepares the resampling tables. False when the record asks for
// more than the pipeline serves or no memory can be had.
bool SizeFrameBuffers(CaptureContext& context, const DeviceParams& params);

// Frees both buffers (unload).
void ReleaseFrameBuffers(CaptureContext& context);

// How frames of `params` become the output image.
FramePath FramePathOf(const DeviceParams& params);

// The frame in `rawFrame` as the pipeline takes it; `fresh` when this
// attempt read it whole.
FrameInput FrameInputOf(CaptureContext& context, bool fresh);

}  // namespace livescan
