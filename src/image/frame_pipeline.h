// The per-frame paths of a capture attempt with their stages run together:
// each output row is made once, from the frame, straight into its place in
// the caller's buffer (bottom row first for the BMP form), through the tone
// curve on the way. The bytes are those of the stages in frame_ops, keystone
// and tone_curve run one after the other.
#pragma once

#include <cstdint>

#include "image/frame_kernels.h"

namespace livescan {

struct CaptureContext;

// Where output row r (0 at the top of the image) goes.
struct OutputRows {
    std::uint8_t* image;
    bool bottomFirst;
    std::uint8_t* operator()(int r) const;
};

// Each path ends with the curve `tone` (none when null) and, with `raw`, the
// raw-data tone map, applied as the rows are stored.

// CentreCrop of the width x height source (white where it leaves none).
void FitToOutput(const std::uint8_t* source, int width, int height, const OutputRows& rows,
                 const ToneKernel* tone, bool raw);

// CentreCrop of a 256 x 360 frame and SmoothImage. Without memory for the
// smoothing's temporary area the image is only fitted, as SmoothImage leaves it.
void SmoothToOutput(const std::uint8_t* frame, const OutputRows& rows, const ToneKernel* tone, bool raw);

// ResampleFrame into `work` and CentreCrop of it. Only the part of `work`
// that the fitting takes is written: nothing reads the rest.
void ResampleToOutput(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work,
                      const OutputRows& rows, const ToneKernel* tone, bool raw);

// KeystoneCorrect of the 400 x 302 frame, without the scratch planes.
void KeystoneToOutput(const std::uint8_t* frame, const OutputRows& rows, const ToneKernel* tone, bool raw);

// The ToneKernel of `curve`, worked out again only when the curve changes.
ToneKernel ToneKernelFor(const std::uint8_t* curve);

// Steps 5 to 9 of a capture attempt, after the read: the frame's rows are
// reversed (when the record says so) and the frame resampled only when the
// read succeeded (`freshFrame`); then the header, the fitting, the
// smoothing or the keystone correction, the tone curve unless `curve` is
// null, and for the raw form the raw-data tone map, into `out` (92160
// bytes, or 93238 with `asBmp`).
void NormaliseFrame(CaptureContext& context, bool freshFrame, std::uint8_t* out, bool asBmp,
                    const std::uint8_t* curve);

}  // namespace livescan
