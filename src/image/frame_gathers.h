// The byte-shuffle gathers (SSSE3) that the SSE4.1 and the AVX2 kernels
// share, in 128-bit vectors. Included only by kernel files built for one of
// those levels (internal linkage, as the rest of frame_kernels_impl.h).
#pragma once

#include <tmmintrin.h>

#include "image/frame_kernels_impl.h"
#include "image/keystone.h"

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
inline __m128i Gather16(const std::uint8_t* row, const KeystoneBlock* block, const KeystoneTables& t) {
    const __m128i a = _mm_shuffle_epi8(Load128(row + block[0].start), Load128(t.patterns[block[0].pattern]));
    const __m128i b = _mm_shuffle_epi8(Load128(row + block[1].start), Load128(t.patterns[block[1].pattern]));
    return _mm_unpacklo_epi64(a, b);
}

inline __m128i FloorMean(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Output bytes x to x + 15 of a keystone row from source row r (its
// tables gathered).
inline __m128i KeystoneGather16(const std::uint8_t* frame, const KeystoneTables& t, int r, int x) {
    return Gather16(frame + r * kKeystoneSourceWidth, t.block[r] + x / kGatherBlock, t);
}

// One output row of the keystone correction from the gathers, when the
// tables of both its source rows allow them; false otherwise. The steps are
// laid out in a straight line, once for a single source row and once for
// the mean of two; a 256-bit step is put together from two 16-byte halves
// (V::FromHalves).
template <class V, bool kTone, bool kRaw>
bool KeystoneRowGathered(const std::uint8_t* frame, const KeystoneTables& t, int r, int r2, std::uint8_t* out,
                         const Finish<V, kTone, kRaw>& finish) {
    if (!t.gather[r] || !t.gather[r2]) return false;
    auto steps = [&](auto mean) {
        auto half = [&](int x) {
            const __m128i upper = KeystoneGather16(frame, t, r, x);
            if constexpr (decltype(mean)::value) return FloorMean(upper, KeystoneGather16(frame, t, r2, x));
            return upper;
        };
#pragma GCC unroll 16
        for (int x = 0; x < kRow; x += V::kBytes) {
            if constexpr (V::kBytes == 32) {
                V::Store(out + x, finish.Map(V::FromHalves(half(x), half(x + 16))));
            } else {
                V::Store(out + x, finish.Map(half(x)));
            }
        }
    };
    if (r2 == r) {
        steps(std::false_type{});
    } else {
        steps(std::true_type{});
    }
    return true;
}

}  // namespace
}  // namespace livescan
