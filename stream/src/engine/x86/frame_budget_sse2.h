// The engine's approximate natural logarithm (fastLn) two values at a time,
// for the entropy sums: the same double operations in the same order per
// lane, so each lane equals the scalar form bit for bit.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace stream_engine_x86 {

// fastLn of the two low lanes of x (positive and finite; other values give
// some number).
inline __m128d fastLnLanes(__m128 x) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(127));
    const __m128i mbits = _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000));
    const __m128d m = _mm_cvtps_pd(_mm_castsi128_ps(mbits));
    const __m128d root2 = _mm_set1_pd(1.4142135623730951);
    const __m128d z = _mm_div_pd(_mm_sub_pd(m, root2), _mm_add_pd(m, root2));
    const __m128d z2 = _mm_mul_pd(z, z);
    __m128d p = _mm_add_pd(_mm_set1_pd(static_cast<double>(0.66647786f)),
                           _mm_mul_pd(_mm_set1_pd(static_cast<double>(0.41397458f)), z2));
    p = _mm_mul_pd(z, _mm_add_pd(_mm_set1_pd(static_cast<double>(2.0000007f)), _mm_mul_pd(z2, p)));
    const __m128d octave =
        _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(e), _mm_set1_pd(0.5)), _mm_set1_pd(0.6931471805599453));
    return _mm_add_pd(p, octave);
}

inline __m128d fastLnPair(float x0, float x1) { return fastLnLanes(_mm_setr_ps(x0, x1, 0.0f, 0.0f)); }

}  // namespace stream_engine_x86
#endif
