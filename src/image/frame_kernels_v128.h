// The 128-bit vector type of the SSE2 kernels, which the SSE4.1 kernels
// extend. Included only by kernel files (internal linkage, as the rest of
// frame_kernels_impl.h).
#pragma once

#include <emmintrin.h>

#include "image/frame_kernels_impl.h"

namespace livescan {
namespace {

struct V128 {
    using T = __m128i;
    static constexpr int kBytes = 16;
    static constexpr bool kHasSign = false;              // psignb is SSSE3
    static constexpr bool kPacksByLane = false;          // one lane: packing keeps the order
    static constexpr bool kMultipliesBytePairs = false;  // pmaddubsw is SSSE3
    static T Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void Store(void* p, T v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static T Set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static T Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static T WidenLo(T b) { return _mm_unpacklo_epi8(b, _mm_setzero_si128()); }
    static T WidenHi(T b) { return _mm_unpackhi_epi8(b, _mm_setzero_si128()); }
    static T Pack(T lo, T hi) { return _mm_packus_epi16(lo, hi); }      // undoes WidenLo/WidenHi
    static T PackSequence(T a, T b) { return _mm_packus_epi16(a, b); }  // a: the first values in memory
    static T Add8(T a, T b) { return _mm_add_epi8(a, b); }
    static T SubUS8(T a, T b) { return _mm_subs_epu8(a, b); }
    static T CmpGt8(T a, T b) { return _mm_cmpgt_epi8(a, b); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
    // The bright test as a mask of the bytes at most kKeepBelow.
    static T Bright(T v) { return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(kKeepBelow))), v); }
    // v where its test says it is at most kKeepBelow, else c.
    static T LoadTest(const void* p) { return Load(p); }
    static T DarkOrCentre(T v, T c, T dark) { return _mm_xor_si128(c, _mm_and_si128(dark, _mm_xor_si128(v, c))); }
    // [v0, v0, ..., v14] and [v1, ..., v15, v15].
    static T ShiftInFirst(T v) { return _mm_or_si128(_mm_slli_si128(v, 1), _mm_and_si128(v, _mm_cvtsi32_si128(0xFF))); }
    static T ShiftInLast(T v) {
        return _mm_or_si128(_mm_srli_si128(v, 1), _mm_and_si128(v, _mm_slli_si128(_mm_cvtsi32_si128(0xFF), 15)));
    }
    static T Add16(T a, T b) { return _mm_add_epi16(a, b); }
    using ShiftCount = __m128i;
    static ShiftCount Count16(int n) { return _mm_cvtsi32_si128(n); }
    static T Sll16(T a, ShiftCount count) { return _mm_sll_epi16(a, count); }
    static T Sub16(T a, T b) { return _mm_sub_epi16(a, b); }
    static T MulHiS16(T a, T b) { return _mm_mulhi_epi16(a, b); }
    template <int n>
    static T SrlI16(T a) {
        return _mm_srli_epi16(a, n);
    }
    static T MulHiU16(T a, T b) { return _mm_mulhi_epu16(a, b); }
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

}  // namespace
}  // namespace livescan
