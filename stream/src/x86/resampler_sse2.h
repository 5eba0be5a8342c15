// SSE2 form of the resampler's 16-tap sums at two neighbouring phases: four
// taps per register, each pair of products rounded in float as in the plain
// form, and the two double sums carried in the two lanes of one register, in
// tap order, so the results are identical to the last bit.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#define STREAM_RESAMPLER_SSE2 1

namespace stream_resampler_sse2 {

// before/after: the taps of phase phi, then (at + 8) of phase phi + 1; s at n.
inline void tapSums(const float* before, const float* after, const float* s, double& y0, double& y1) {
    __m128d sums = _mm_setzero_pd();
    for (int k = 0; k < 8; k += 4) {
        const __m128 back = _mm_loadu_ps(s - k - 3);  // s[n-k-3] .. s[n-k]
        const __m128 past = _mm_shuffle_ps(back, back, _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 ahead = _mm_loadu_ps(s + 1 + k);
        const __m128 t0 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(before + k), past), _mm_mul_ps(_mm_loadu_ps(after + k), ahead));
        const __m128 t1 =
            _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(before + 8 + k), past), _mm_mul_ps(_mm_loadu_ps(after + 8 + k), ahead));
        const __m128 lo = _mm_unpacklo_ps(t0, t1), hi = _mm_unpackhi_ps(t0, t1);  // t0[j], t1[j] pairs
        sums = _mm_add_pd(sums, _mm_cvtps_pd(lo));
        sums = _mm_add_pd(sums, _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
        sums = _mm_add_pd(sums, _mm_cvtps_pd(hi));
        sums = _mm_add_pd(sums, _mm_cvtps_pd(_mm_movehl_ps(hi, hi)));
    }
    y0 = _mm_cvtsd_f64(sums);
    y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums));
}

}  // namespace stream_resampler_sse2

#endif
