// The recursive low-pass of the 2:1 downsampler for two channels at once, one
// channel per double lane: each lane sums its terms in the order of the
// single-channel step, so the bits are those of sbr_enc_downsampler_step.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace sbr_enc_x86 {

// x and y hold the two channels' histories interleaved (x[2 p + c]); p is the
// newest input's position, y[2 p] receives the output. The k = 0 term reads the
// output 32 places back, as the 32-slot ring of the step does.
inline void lowpass_pair(const double* b, const double* a, int32_t order, const double* x, double* y, int32_t p) {
    __m128d s = _mm_setzero_pd();
    s = _mm_add_pd(s, _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(b[0]), _mm_loadu_pd(x + 2 * p)),
                                 _mm_mul_pd(_mm_set1_pd(a[0]), _mm_loadu_pd(y + 2 * (p - 32)))));
    for (int32_t k = 1; k < order; ++k)
        s = _mm_add_pd(s, _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(b[k]), _mm_loadu_pd(x + 2 * (p - k))),
                                     _mm_mul_pd(_mm_set1_pd(a[k]), _mm_loadu_pd(y + 2 * (p - k)))));
    // Stored as the float the step keeps, widened again for the next terms.
    const __m128 f = _mm_cvtpd_ps(s);
    _mm_storeu_pd(y + 2 * p, _mm_cvtps_pd(f));
}

}  // namespace sbr_enc_x86
#endif
