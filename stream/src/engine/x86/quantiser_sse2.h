// The quantiser's magic-number rounding, four lines per step: each product
// in double, plus 2^23 - 0.0946, rounded to float, minus 2^23.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace stream_engine_x86 {

// out[k] = rounding of a m[k] for k < lines (a multiple of 4); returns the
// largest value.
inline int quantizeLines(const float* m, int lines, double a, int32_t* out) {
    const __m128d scale = _mm_set1_pd(a);
    const __m128d top = _mm_set1_pd(8388000.0);
    const __m128d magic = _mm_set1_pd(8388607.9054);
    const __m128 base = _mm_set1_ps(8388608.0f);
    __m128 largest = _mm_setzero_ps();
    for (int k = 0; k < lines; k += 4) {
        const __m128 x = _mm_loadu_ps(m + k);
        const __m128d lo = _mm_min_pd(_mm_mul_pd(_mm_cvtps_pd(x), scale), top);
        const __m128d hi = _mm_min_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale), top);
        const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(lo, magic)), _mm_cvtpd_ps(_mm_add_pd(hi, magic)));
        const __m128 q = _mm_sub_ps(f, base);
        largest = _mm_max_ps(largest, q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_cvttps_epi32(q));
    }
    largest = _mm_max_ps(largest, _mm_movehl_ps(largest, largest));
    largest = _mm_max_ss(largest, _mm_shuffle_ps(largest, largest, 1));
    return _mm_cvttss_si32(largest);
}

}  // namespace stream_engine_x86
#endif
