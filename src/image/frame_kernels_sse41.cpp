// The kernels on SSE4.1 (with the byte shuffles and byte-pair products of
// SSSE3): the 128-bit kernels of SSE2 with the gathers of resampling and of
// the keystone rows in vector form, for processors without AVX2. This file
// alone is compiled with -msse4.1; nothing in it runs unless the processor
// reports SSE4.1 (frame_kernels.cpp decides).
#include <smmintrin.h>

#include "image/frame_gathers.h"
#include "image/frame_kernel_levels.h"
#include "image/frame_kernels_impl.h"
#include "image/frame_kernels_v128.h"

namespace livescan {
namespace {

struct V128Sse41 : V128 {
    static constexpr bool kHasSign = true;
    static constexpr bool kMultipliesBytePairs = true;
    // a where b is above 0, 0 where b is 0 (b is never negative here).
    static T Sign8(T a, T b) { return _mm_sign_epi8(a, b); }
    // As the AVX2 form: the blend takes the top bit of v - (kKeepBelow - 127)
    // saturated, set from kKeepBelow + 1 on.
    static T DarkOrCentre(T v, T c) { return _mm_blendv_epi8(v, c, _mm_subs_epu8(v, _mm_set1_epi8(kKeepBelow - 127))); }
    static T UnpackLo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
    static T UnpackHi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
    static T MulAddPairs(T bytes, T weights) { return _mm_maddubs_epi16(bytes, weights); }
};

// One stored block of 8 columns a vector, its (near, far) pairs shuffled
// out of its 16-byte window and weighted, for both rows with the same table
// loads, into its place in the plain order: for a window of whole 32-column
// groups the tables hold each group's blocks in the order 0, 2, 1, 3 (for
// the AVX2 kernel), which is undone here.
void InterpolateRows(const std::uint8_t* first, const std::uint8_t* second, const ResampleTables& t,
                     std::uint16_t* firstOut, std::uint16_t* secondOut) {
    if (!t.gather) {
        InterpolateRowsPlain<V128Sse41>(first, second, t, firstOut, secondOut);
        return;
    }
    const __m128i half = _mm_set1_epi16(kRoundHalf);
    auto block = [&](int stored, int at) {
        const std::uint32_t start = t.blockStart[stored];
        const __m128i control = Load128(t.control[stored]);
        const __m128i weight = Load128(t.weight[stored]);
        auto row = [&](const std::uint8_t* source, std::uint16_t* out) {
            const __m128i pairs = _mm_shuffle_epi8(Load128(source + start), control);
            Store128(out + at * kGatherBlock, _mm_add_epi16(_mm_maddubs_epi16(pairs, weight), half));
        };
        row(first, firstOut);
        row(second, secondOut);
    };
    if (WholeInterleaveGroups(t.columns)) {
        const int groups = t.columns / kInterleaveGroup;
#pragma GCC unroll 8
        for (int g = 0; g < groups; ++g) {
            const int b = 4 * g;
            block(b, b);
            block(b + 1, b + 2);
            block(b + 2, b + 1);
            block(b + 3, b + 3);
        }
        return;
    }
    const int columns = t.columns;
    for (int b = 0; b * kGatherBlock < columns; ++b) block(b, b);
}

void ResampleWindowSse41(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work, RowSpan out,
                         const OutputMap& map) {
    ResampleWindow<V128Sse41>(frame, tables, work, out, map, InterpolateRows);
}

void KeystoneFrameSse41(const std::uint8_t* frame, const KeystoneTables& tables, RowSpan out, const OutputMap& map) {
    KeystoneFrame<V128Sse41>(frame, tables, out, map, [](auto&&... a) { return KeystoneRowGathered<V128Sse41>(a...); });
}

const FrameKernels kSse41 = {
    .name = "sse41",
    .flipRows = FlipRows<V128Sse41>,
    .rawToneMap = RawToneMap<V128Sse41>,
    .mapBytes = MapBytes<V128Sse41>,
    .smoothFrame = SmoothFrame<V128Sse41>,
    .resampleWindow = ResampleWindowSse41,
    .keystoneFrame = KeystoneFrameSse41,
};

}  // namespace

const FrameKernels& Sse41KernelTable() {
    return kSse41;
}

}  // namespace livescan
