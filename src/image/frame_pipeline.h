// The per-frame paths of a capture attempt with their stages run together:
// each output row is made once, from the frame, straight into its place in
// the caller's buffer (bottom row first for the BMP form), through the tone
// curve on the way, by the kernels of the active level (frame_kernels.h).
// The bytes are those of the stages as they are defined, run one after the
// other.
//
// The pipeline works on values: a frame with its geometry and the tables made
// for its device, and an output buffer. It knows nothing of devices, links
// or the session.
#pragma once

#include <cstdint>

#include "image/frame_kernels.h"

namespace livescan {

// Where output row r (0 at the top of the image) goes.
struct OutputRows {
    std::uint8_t* image;
    bool bottomFirst;
    std::uint8_t* operator()(int r) const;
};

// Each path ends with the curve `tone` (none when null) and, with `raw`, the
// raw-data tone map, applied as the rows are stored.

// The width x height source centred on white, or cropped to its middle
// (CentreCropWindow).
void FitToOutput(const std::uint8_t* source, int width, int height, const OutputRows& rows, const ToneKernel* tone,
                 bool raw);

// Five-point smoothing of a 256 x 360 frame: 8 times the centre and its four
// neighbours, over 12, a neighbour of 236 or above or outside the frame
// counted as the centre. Smoothing in place needs a temporary area of the
// image's size; the fused path reads the frame itself and never touches it,
// but without one the frame is only fitted. `area` is one its caller holds
// (the session, for its device); without it one is taken and given back for
// this frame.
void SmoothToOutput(const std::uint8_t* frame, const OutputRows& rows, const ToneKernel* tone, bool raw,
                    const void* area = nullptr);

// ResampleFrame into `work` and the fitting of it. Only the part of `work`
// that the fitting takes is written: nothing reads the rest.
void ResampleToOutput(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work,
                      const OutputRows& rows, const ToneKernel* tone, bool raw);

// The keystone correction of the 400 x 302 frame: each row stretched about
// the centre column by a factor growing toward the top, 300 of the rows
// spread over 360 (a row skipped between two the truncated mean of them),
// and 256 columns from column 22 kept (keystone_maps.cpp).
void KeystoneToOutput(const std::uint8_t* frame, const OutputRows& rows, const ToneKernel* tone, bool raw);

// How a device's frame becomes the output image.
enum class FramePath {
    Keystone,   // the 400 x 302 sensor behind keystone optics: corrected
    Resampled,  // below 480 dpi: resampled to 500 dpi, then centred or cropped
    Smoothed,   // the native 256 x 360 sensor: smoothed
    Fitted,     // any other frame: centred or cropped
};

// One raw frame and what its device's identification made ready for it.
struct FrameInput {
    std::uint8_t* frame = nullptr;  // width x height bytes; rows reversed in place when fresh
    int width = 0;
    int height = 0;
    bool bottomFirst = false;  // the sensor delivers its bottom row first
    FramePath path = FramePath::Fitted;
    std::uint8_t* work = nullptr;  // the frame resampled (workWidth x workHeight), for Resampled
    int workWidth = 0;
    int workHeight = 0;
    const ResampleTables* tables = nullptr;  // made for this frame's sizes, or null
    const void* smoothingArea = nullptr;     // the smoothing's area (SmoothToOutput), or null
    bool fresh = false;                      // the frame was read whole by this attempt
};

// The steps of a capture attempt after the read: the frame's rows are
// reversed (when it arrives bottom first) and the frame resampled only when
// `fresh`, else the buffers are used as they stand; then the BMP header for
// `asBmp`, the fitting, the smoothing or the keystone correction, the tone
// curve unless `tone` is null, and for the raw form the raw-data tone map,
// into `out` (92160 bytes, or 93238 with `asBmp`).
void NormaliseFrame(const FrameInput& input, std::uint8_t* out, bool asBmp, const ToneKernel* tone);

}  // namespace livescan
