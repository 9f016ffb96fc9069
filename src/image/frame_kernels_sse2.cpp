// The kernels on SSE2, which every target of the library has (x86-64, and
// the 32-bit build compiles with -msse2). Without byte shuffles the gathers
// (resampling across a row, the keystone rows) stay scalar here.
#include <emmintrin.h>

#include "image/frame_kernels_impl.h"

namespace livescan {
namespace {

struct V128 {
    using T = __m128i;
    static constexpr int kBytes = 16;
    static constexpr bool kHasSign = false;  // psignb is SSSE3
    static constexpr bool kPacksByLane = false;  // one lane: packing keeps the order
    static T Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void Store(void* p, T v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static T Set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static T Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static T Set32(std::int32_t v) { return _mm_set1_epi32(v); }
    static T WidenLo(T b) { return _mm_unpacklo_epi8(b, _mm_setzero_si128()); }
    static T WidenHi(T b) { return _mm_unpackhi_epi8(b, _mm_setzero_si128()); }
    static T Pack(T lo, T hi) { return _mm_packus_epi16(lo, hi); }          // undoes WidenLo/WidenHi
    static T PackSequence(T a, T b) { return _mm_packus_epi16(a, b); }  // a: the first values in memory
    static T Add8(T a, T b) { return _mm_add_epi8(a, b); }
    static T SubUS8(T a, T b) { return _mm_subs_epu8(a, b); }
    static T MinU8(T a, T b) { return _mm_min_epu8(a, b); }
    static T CmpEq8(T a, T b) { return _mm_cmpeq_epi8(a, b); }
    static T CmpGt8(T a, T b) { return _mm_cmpgt_epi8(a, b); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    // v where it is at most kKeepBelow, else c.
    static T DarkOrCentre(T v, T c) {
        const T keep = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(kKeepBelow))), v);
        return _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, c));
    }
    // [v0, v0, ..., v14] and [v1, ..., v15, v15].
    static T ShiftInFirst(T v) { return _mm_or_si128(_mm_slli_si128(v, 1), _mm_and_si128(v, _mm_cvtsi32_si128(0xFF))); }
    static T ShiftInLast(T v) {
        return _mm_or_si128(_mm_srli_si128(v, 1), _mm_and_si128(v, _mm_slli_si128(_mm_cvtsi32_si128(0xFF), 15)));
    }
    static T Add16(T a, T b) { return _mm_add_epi16(a, b); }
    static T Sll16(T a, __m128i count) { return _mm_sll_epi16(a, count); }
    static T Sub16(T a, T b) { return _mm_sub_epi16(a, b); }
    static T MulHiS16(T a, T b) { return _mm_mulhi_epi16(a, b); }
    template <int n>
    static T SrlI16(T a) { return _mm_srli_epi16(a, n); }
    static T MulHiU16(T a, T b) { return _mm_mulhi_epu16(a, b); }
    static T UnpackLo16(T a, T b) { return _mm_unpacklo_epi16(a, b); }
    static T UnpackHi16(T a, T b) { return _mm_unpackhi_epi16(a, b); }
    static T Madd16(T a, T b) { return _mm_madd_epi16(a, b); }
    template <int n>
    static T SraI32(T a) { return _mm_srai_epi32(a, n); }
    static T PackS32(T lo, T hi) { return _mm_packs_epi32(lo, hi); }
    static void WeightedSum(T c, T l, T r, T u, T d, T* lo, T* hi) {
        const T z = _mm_setzero_si128();
        *lo = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(c, z), 3),
                                          _mm_add_epi16(_mm_unpacklo_epi8(l, z), _mm_unpacklo_epi8(r, z))),
                            _mm_add_epi16(_mm_unpacklo_epi8(u, z), _mm_unpacklo_epi8(d, z)));
        *hi = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(c, z), 3),
                                          _mm_add_epi16(_mm_unpackhi_epi8(l, z), _mm_unpackhi_epi8(r, z))),
                            _mm_add_epi16(_mm_unpackhi_epi8(u, z), _mm_unpackhi_epi8(d, z)));
    }
};

void ResampleWindowSse2(const std::uint8_t* frame, const ResampleTables& tables, std::uint8_t* work, RowSpan out,
                        const OutputMap& map) {
    ResampleWindow<V128>(frame, tables, work, out, map, InterpolateRowPlain<V128>);
}

void KeystoneFrameSse2(const std::uint8_t* frame, const KeystoneTables& tables, RowSpan out, const OutputMap& map) {
    KeystoneFrame<V128>(frame, tables, out, map, [](auto&&...) { return false; });
}

const FrameKernels kSse2 = {
    "sse2",
    FlipRows<V128>,
    RawToneMap<V128>,
    MapBytes<V128>,
    SmoothFrame<V128>,
    ResampleWindowSse2,
    KeystoneFrameSse2,
};

}  // namespace

const FrameKernels& Sse2Kernels() { return kSse2; }

}  // namespace livescan
