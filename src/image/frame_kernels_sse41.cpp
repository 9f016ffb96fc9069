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
    static T Bright(T v) { return _mm_subs_epu8(v, _mm_set1_epi8(kKeepBelow - 127)); }
    static T DarkOrCentre(T v, T c, T bright) { return _mm_blendv_epi8(v, c, bright); }
    static T LoadTest(const void* p) { return Opaque(Load(p)); }
    static T UnpackLo8(T a, T b) { return _mm_unpacklo_epi8(a, b); }
    static T UnpackHi8(T a, T b) { return _mm_unpackhi_epi8(a, b); }
    static T MulAddPairs(T bytes, T weights) { return _mm_maddubs_epi16(bytes, weights); }
    static T Shuffle(T bytes, T control) { return _mm_shuffle_epi8(bytes, control); }
    static T GatherGroups(const std::uint8_t* row, const KeystoneGroup* g, const KeystoneTables& t) {
        return ShuffleGroup(row, g[0], t);
    }
    static T FloorMean(T a, T b) { return livescan::FloorMean(a, b); }
};

void ResampleWindowSse41(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work, RowSpan out,
                         const OutputMap& map) {
    ResampleWindow<V128Sse41>(frame, tables, work, out, map,
                              [](auto&&... a) { InterpolateRowsGathered<V128Sse41>(a...); });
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
