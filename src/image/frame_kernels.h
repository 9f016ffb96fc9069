// Vector kernels of the per-frame paths, one set per instruction level, and
// the tables they read. The plain stages in frame_ops, keystone and
// tone_curve are the definitions; every kernel here gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace livescan {

// A tone curve in a form the vector code evaluates without a table lookup.
// Every curve BuildToneCurve makes is a clamped straight line, and each of
// them equals, for all 256 inputs p, the 16-bit expression with one
// multiplication (the high half of an unsigned 16 x 16-bit product)
//   t = (p << scale) + add;  g = (t * multiplier >> 16) - offset   (mod 2^16)
// read as signed and clamped to 0..255 (the usual saturating pack); t stays
// within 16 bits. `linear` says the expression was checked against `table`
// for every input; any other curve goes through `table` byte by byte.
struct ToneKernel {
    std::uint8_t table[256];
    bool linear;
    std::uint16_t scale;
    std::uint16_t add;
    std::uint16_t multiplier;
    std::uint16_t offset;
};

// The expression above for one input.
inline std::uint8_t LinearToneValue(const ToneKernel& k, unsigned p) {
    const std::uint32_t t = ((p << k.scale) + k.add) & 0xFFFFu;
    const std::uint16_t g = static_cast<std::uint16_t>(((t * k.multiplier) >> 16) - k.offset);
    const std::int16_t s = static_cast<std::int16_t>(g);
    return static_cast<std::uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// Fills `kernel` for `curve`: the table, and the line when one reproduces it.
void PrepareToneKernel(const std::uint8_t* curve, ToneKernel* kernel);

// One axis of the resampling rule for one target index.
struct ResampleTap {
    std::uint32_t near;
    std::uint32_t far;
    std::uint16_t wNear;
    std::uint16_t wFar;
};

constexpr int kGatherBlock = 8;                                     // target columns per block
constexpr int kGatherBlocks = 256 / kGatherBlock;

// The 256-bit kernels hold resampled rows of a window that is whole groups
// of 32 columns in an interleaved order (see frame_kernels_impl.h), for
// which the gather tables are stored accordingly.
constexpr int kInterleaveGroup = 32;
constexpr bool WholeInterleaveGroups(int columns) { return columns % kInterleaveGroup == 0; }

// Resampling restricted to the part of the target that fitting keeps: at most
// 256 columns and 360 rows. Built per device (by SizeFrameBuffers) so that a
// frame needs no division. Column taps past `columns` repeat the last one, so
// that whole blocks stay inside the source row.
struct ResampleTables {
    bool ready;
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
    int firstColumn, columns, outColumn;  // window columns and where they go in the output
    int firstRow, rows, outRow;
    ResampleTap column[256];
    ResampleTap row[360];
    // Byte shuffles for the vector gather: block b reads 16 source bytes from
    // blockStart[b] and picks the near and far pixel of each of its 8 columns.
    // Only when every block fits 16 bytes and no weight is 128. When
    // `columns` is a multiple of 32, each four blocks are stored in the
    // order 0, 2, 1, 3 (the AVX2 kernel's interleaved rows).
    bool gather;
    std::uint32_t blockStart[kGatherBlocks];
    std::uint8_t control[kGatherBlocks][16];
    std::int8_t weight[kGatherBlocks][16];
};

// Fills `tables` for a source resampled to targetWidth x targetHeight and
// centred or cropped to 256 x 360; `ready` false when a size is not above 0.
void PrepareResampleTables(ResampleTables* tables, int sourceWidth, int sourceHeight, int targetWidth,
                           int targetHeight);

// The keystone correction traced back to the source: which source row(s)
// give each output row, and which source byte each output byte of a row
// takes (see keystone.cpp).
struct KeystoneBlock {
    std::uint16_t start;    // column in the source row of the block's 16-byte window
    std::uint8_t pattern;   // index into `patterns`
    std::uint8_t unused;
};

struct KeystoneTables {
    std::uint16_t upperRow[360];  // plane B row r: from this source row...
    std::uint16_t lowerRow[360];  // ...or the truncated mean of these two
    std::uint32_t pixel[302][256];  // output byte x of a row from source row r: offset in the frame
    bool gather[302];               // row r's blocks fit their windows
    KeystoneBlock block[302][kGatherBlocks];
    std::uint8_t patterns[128][16];
};

const KeystoneTables& TheKeystoneTables();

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
    void (*resampleWindow)(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work,
                           RowSpan out, const OutputMap& map);
    // The keystone correction of the 400 x 302 frame into 360 rows of `out`.
    void (*keystoneFrame)(const std::uint8_t* frame, const KeystoneTables& tables, RowSpan out,
                          const OutputMap& map);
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
