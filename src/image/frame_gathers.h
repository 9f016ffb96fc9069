// The byte-shuffle gathers (SSSE3) of the SSE4.1 kernels in 128-bit
// vectors: the keystone group and the truncated mean. Included only by kernel files built for
// one of those levels (internal linkage, as the rest of
// frame_kernels_impl.h).
#pragma once

#include <tmmintrin.h>

#include "image/frame_kernels_impl.h"

namespace livescan {
namespace {

// v as it is, to a compiler that may not see through it: a bright test held
// in memory and loaded through this reaches the blend as it is (seen through,
// the compiler tests its top bit again with a compare of its own).
template <class T>
inline T Opaque(T v) {
    asm("" : "+x"(v));
    return v;
}

inline __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store128(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// One group of 16 output bytes of a keystone source row: the bytes its
// pattern picks from each half of its window, put together.
inline __m128i ShuffleGroup(const std::uint8_t* row, KeystoneGroup g, const KeystoneTables& t) {
    const std::uint8_t* control = ControlOf(t, g);
    const __m128i low = _mm_shuffle_epi8(Load128(row + g.start), Load128(control));
    const __m128i high = _mm_shuffle_epi8(Load128(row + g.start + 16), Load128(control + 16));
    return _mm_or_si128(low, high);
}

inline __m128i FloorMean(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

}  // namespace
}  // namespace livescan
