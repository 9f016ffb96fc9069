// The byte-shuffle gathers (SSSE3) that the SSE4.1 and the AVX2 kernels
// share, in 128-bit vectors: their vector types take the keystone gather
// and the truncated mean from here. Included only by kernel files built for
// one of those levels (internal linkage, as the rest of
// frame_kernels_impl.h).
#pragma once

#include <tmmintrin.h>

#include "image/frame_kernels_impl.h"

namespace livescan {
namespace {

inline __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
inline void Store128(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// 16 output bytes of one source row: two blocks, each shuffled out of its
// own 16-byte window.
inline __m128i ShuffleGather16(const std::uint8_t* row, const KeystoneBlock* block, const KeystoneTables& t) {
    const __m128i a = _mm_shuffle_epi8(Load128(row + block[0].start), Load128(t.patterns[block[0].pattern]));
    const __m128i b = _mm_shuffle_epi8(Load128(row + block[1].start), Load128(t.patterns[block[1].pattern]));
    return _mm_unpacklo_epi64(a, b);
}

inline __m128i FloorMean(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

}  // namespace
}  // namespace livescan
