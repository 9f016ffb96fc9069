// The kernels on AVX2 (with the byte shuffles of SSSE3 for the gathers).
// This file alone is compiled with -mavx2; nothing in it runs unless the
// processor reports AVX2 (frame_kernels.cpp decides).
#include <immintrin.h>

#include "image/frame_gathers.h"
#include "image/frame_kernel_levels.h"
#include "image/frame_kernels_impl.h"

namespace livescan {
namespace {

struct V256 {
    using T = __m256i;
    static constexpr int kBytes = 32;
    static constexpr bool kHasSign = true;
    static constexpr bool kPacksByLane = true;
    static constexpr bool kMultipliesBytePairs = true;
    static T Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void Store(void* p, T v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    static T Set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
    static T Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    // Unpacking and packing work within each 128-bit half: widening a vector
    // and packing its two halves back restores the byte order.
    static T WidenLo(T b) { return _mm256_unpacklo_epi8(b, _mm256_setzero_si256()); }
    static T WidenHi(T b) { return _mm256_unpackhi_epi8(b, _mm256_setzero_si256()); }
    static T Pack(T lo, T hi) { return _mm256_packus_epi16(lo, hi); }
    // Two vectors of consecutive values: the halves are put back in order.
    static T PackSequence(T a, T b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
    static T SubUS8(T a, T b) { return _mm256_subs_epu8(a, b); }
    static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
    // a where b is above 0, 0 where b is 0 (b is never negative here).
    static T Sign8(T a, T b) { return _mm256_sign_epi8(a, b); }
    // The bright test: v - (kKeepBelow - 127) saturated, whose top bit is
    // set from kKeepBelow + 1 on; the blend takes that bit.
    static T Bright(T v) { return _mm256_subs_epu8(v, _mm256_set1_epi8(kKeepBelow - 127)); }
    // v where its test says it is at most kKeepBelow, else c.
    static T DarkOrCentre(T v, T c, T bright) { return _mm256_blendv_epi8(v, c, bright); }
    static T LoadTest(const void* p) { return Opaque(Load(p)); }
    // [v0, v0, ..., v30] and [v1, ..., v31, v31]: the byte that crosses the
    // halves comes from the other half moved over.
    static T ShiftInFirst(T v) {
        const T shifted = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
        return _mm256_or_si256(shifted, _mm256_and_si256(v, _mm256_set_epi64x(0, 0, 0, 0xFF)));
    }
    static T ShiftInLast(T v) {
        const T shifted = _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
        return _mm256_or_si256(
            shifted, _mm256_and_si256(v, _mm256_set_epi64x(static_cast<long long>(0xFF00000000000000ULL), 0, 0, 0)));
    }
    static T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
    using ShiftCount = __m128i;
    static ShiftCount Count16(int n) { return _mm_cvtsi32_si128(n); }
    static T Sll16(T a, ShiftCount count) { return _mm256_sll_epi16(a, count); }
    static T Sub16(T a, T b) { return _mm256_sub_epi16(a, b); }
    static T MulHiS16(T a, T b) { return _mm256_mulhi_epi16(a, b); }
    template <int n>
    static T SrlI16(T a) {
        return _mm256_srli_epi16(a, n);
    }
    static T MulHiU16(T a, T b) { return _mm256_mulhi_epu16(a, b); }
    static T UnpackLo8(T a, T b) { return _mm256_unpacklo_epi8(a, b); }
    static T UnpackHi8(T a, T b) { return _mm256_unpackhi_epi8(a, b); }
    static T MulAddPairs(T bytes, T weights) { return _mm256_maddubs_epi16(bytes, weights); }
    // Two groups of 16 output bytes of a keystone source row: each group's
    // window loaded whole and shuffled by its pattern, both halves of the
    // window at once (each 128-bit lane of the shuffle picks from its own);
    // then the first halves' bytes of both groups in one vector, the second
    // halves' in another, put together.
    static T GatherGroups(const std::uint8_t* row, const KeystoneGroup* g, const KeystoneTables& t) {
        const T a = _mm256_shuffle_epi8(Load(row + g[0].start), Load(ControlOf(t, g[0])));
        const T b = _mm256_shuffle_epi8(Load(row + g[1].start), Load(ControlOf(t, g[1])));
        return _mm256_or_si256(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
    }
    static T FloorMean(T a, T b) {
        return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    }
};

// Two stored blocks of 8 columns at a time: each 128-bit half shuffles its
// own 16-byte window into (near, far) pairs (one 32-byte load where the
// tables paired the windows), multiplied by the pair's weights; the two rows
// share each step's table loads. For a window made in whole groups the
// blocks are stored so that this gives the interleaved order.
[[gnu::always_inline]] inline void InterpolateRows(const std::uint8_t* first, const std::uint8_t* second,
                                                   const ResampleTables& t, std::uint16_t* firstOut,
                                                   std::uint16_t* secondOut) {
    if (!t.gather) {
        InterpolateRowsPlain<V256>(first, second, t, firstOut, secondOut);
        return;
    }
    const __m256i half = _mm256_set1_epi16(kRoundHalf);
    auto blocks = [&](int b, auto paired) {
        const std::uint32_t low = t.blockStart[b], high = t.blockStart[b + 1];
        const __m256i control = V256::Load(t.control[b]);
        const __m256i weight = V256::Load(t.weight[b]);
        auto row = [&](const std::uint8_t* source, std::uint16_t* out) {
            __m256i window;
            if constexpr (decltype(paired)::value) {
                window = V256::Load(source + low);
            } else {
                window =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(source + low)), Load128(source + high), 1);
            }
            const __m256i sum = _mm256_maddubs_epi16(_mm256_shuffle_epi8(window, control), weight);
            V256::Store(out + b * kGatherBlock, _mm256_add_epi16(sum, half));
        };
        row(first, firstOut);
        row(second, secondOut);
    };
    const int count = HeldBlocks(t), from = t.pairedFrom, to = t.pairedTo;
    // A window as wide as the output with every pair's window shared (most
    // records): a fixed number of steps, laid out in a straight line.
    if (from == 0 && to == kGatherBlocks) {
#pragma GCC unroll 16
        for (int b = 0; b < kGatherBlocks; b += 2) blocks(b, std::true_type{});
        return;
    }
    for (int b = 0; b < from; b += 2) blocks(b, std::false_type{});
#pragma GCC unroll 4
    for (int b = from; b < to; b += 2) blocks(b, std::true_type{});
    for (int b = to; b < count; b += 2) blocks(b, std::false_type{});
}

void ResampleWindowAvx2(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work, RowSpan out,
                        const OutputMap& map) {
    ResampleWindow<V256>(frame, tables, work, out, map, [](auto&&... a) { InterpolateRows(a...); });
}

void KeystoneFrameAvx2(const std::uint8_t* frame, const KeystoneTables& tables, RowSpan out, const OutputMap& map) {
    KeystoneFrame<V256>(frame, tables, out, map, [](auto&&... a) { return KeystoneRowGathered<V256>(a...); });
}

const FrameKernels kAvx2 = {
    .name = "avx2",
    .flipRows = FlipRows<V256>,
    .rawToneMap = RawToneMap<V256>,
    .mapBytes = MapBytes<V256>,
    .smoothFrame = SmoothFrame<V256>,
    .resampleWindow = ResampleWindowAvx2,
    .keystoneFrame = KeystoneFrameAvx2,
};

}  // namespace

const FrameKernels& Avx2KernelTable() {
    return kAvx2;
}

}  // namespace livescan
