// The per-frame work of a capture attempt after the frame is in rawFrame
// (row reversal, resampling, fitting, smoothing or keystone correction, the
// tone curve, the BMP row order; and the raw-data tone map for the raw
// form), for each sensor path and form, beside a memcpy of one output image
// and, where OpenCV is at hand, a chain of OpenCV calls doing the same
// stages. Shared by the Google Benchmark program and the plain timer.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace livescan::bench {

struct PipelineCase {
    std::string name;             // path/form/curve, e.g. "fpc1011c/bmp/curve"
    std::string family;           // "library", "opencv" or "memcpy"
    std::function<void()> setup;  // puts the session's device in place; before timing
    std::function<void()> frame;  // one frame
};

// memcpy of 92160 bytes, then every path x {raw, bmp} x {no curve, curve}.
std::vector<PipelineCase> LibraryCases();

// The same paths as OpenCV chains; empty when built without OpenCV.
std::vector<PipelineCase> OpenCvCases();

}  // namespace livescan::bench
