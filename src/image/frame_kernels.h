// Vector kernels of the per-frame paths, one set per instruction level. The
// plain stages in frame_ops, keystone and tone_curve are the definitions;
// every kernel here gives the same bytes. The tables they read are made per
// device (resample_tables.h), per curve (tone_kernel.h) and once for the
// keystone optics (keystone_tables.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/keystone_tables.h"
#include "image/resample_tables.h"
#include "image/tone_kernel.h"

namespace livescan {

// What becomes of each output byte on its way to the caller's buffer: the
// tone curve (a linear ToneKernel; null for none), then, for the raw form,
// the raw-data tone map.
struct OutputMap {
    const ToneKernel* tone;
    bool raw;
};

// Output rows a kernel writes: its row i at first + i * stride (the stride
// is negative for the BMP form, whose bottom row comes first).
struct RowSpan {
    std::uint8_t* first;
    std::ptrdiff_t stride;
};

// A whole path, or a whole image, at a time, so that the constants of a
// path and its per-row bookkeeping are set up once a frame; every byte a
// kernel stores for the output has gone through its OutputMap.
struct FrameKernels {
    const char* name;
    // Exchanges rows r and height - 1 - r (whole image, in place).
    void (*flipRows)(std::uint8_t* image, std::size_t width, int height);
    // 2p - 255 for p from 131 on, else 0.
    void (*rawToneMap)(std::uint8_t* image, std::size_t count);
    // count bytes through the map (from and to the same or apart).
    void (*mapBytes)(const std::uint8_t* from, std::uint8_t* to, std::size_t count, const OutputMap& map);
    // Five-point smoothing of the 256 x 360 frame into 360 rows of `out`.
    void (*smoothFrame)(const std::uint8_t* frame, RowSpan out, const OutputMap& map);
    // The resampled window (tables.rows rows of tables.columns bytes): into
    // `work` where the resampled frame has it, and through the map into
    // `out`, whose first row starts at the window's first column; the rest
    // of each of those output rows white.
    void (*resampleWindow)(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work, RowSpan out,
                           const OutputMap& map);
    // The keystone correction of the 400 x 302 frame into 360 rows of `out`.
    void (*keystoneFrame)(const std::uint8_t* frame, const KeystoneTables& tables, RowSpan out, const OutputMap& map);
};

// The instruction levels with a set of kernels, narrowest first.
enum class KernelLevel { Sse2 = 0, Sse41 = 1, Avx2 = 2 };
constexpr KernelLevel kKernelLevels[] = {KernelLevel::Sse2, KernelLevel::Sse41, KernelLevel::Avx2};

// The set of a level; null when the processor (or the build) has not got
// it. SSE2 is always there.
const FrameKernels* KernelsAt(KernelLevel level);

// The widest set the processor runs, unless capped (tests and benchmarks
// compare the sets; the library never caps).
const FrameKernels& ActiveKernels();
void CapKernelLevel(KernelLevel level);

}  // namespace livescan
