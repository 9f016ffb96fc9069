// Kernels of the per-frame paths, one set per instruction level: the
// portable level in plain C++, built for every target, and vector levels
// built for the targets they are written for (SSE2, SSE4.1 and AVX2 on x86,
// NEON on 64-bit ARM).
// Every level gives the same bytes. The tables they read are made per device
// (resample_tables.h), per curve (tone_kernel.h) and once for the keystone
// optics (keystone_tables.h).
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
// kernel stores for the output has gone through its OutputMap. The tables
// name their members; a vector level may leave a kernel out (null), and the
// portable level's serves in its place (ActiveKernel).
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

// The instruction levels, narrowest first (x86's, then ARM's). The portable
// level is always there; the others where the build and the processor have
// them.
enum class KernelLevel { Portable = 0, Sse2 = 1, Sse41 = 2, Avx2 = 3, Neon = 4 };
constexpr KernelLevel kKernelLevels[] = {KernelLevel::Portable, KernelLevel::Sse2, KernelLevel::Sse41,
                                         KernelLevel::Avx2, KernelLevel::Neon};

// The set of a level; null when the processor (or the build) has not got it.
const FrameKernels* KernelsAt(KernelLevel level);
const FrameKernels& PortableKernels();

// The widest set the processor runs, unless capped (tests and benchmarks
// compare the levels; the library never caps). UncapKernelLevel undoes a cap.
const FrameKernels& ActiveKernels();
void CapKernelLevel(KernelLevel level);
void UncapKernelLevel();

// The active set's kernel `member`, or the portable level's where that set
// leaves it out.
template <class Kernel>
Kernel ActiveKernel(Kernel FrameKernels::*member) {
    const Kernel kernel = ActiveKernels().*member;
    return kernel != nullptr ? kernel : PortableKernels().*member;
}

}  // namespace livescan
