// The 64-band analysis of the SBR encoder, four bands or four window taps per
// register: every output keeps the order of its scalar sum, so the bits are
// those of the scalar forms in qmf_analysis.cpp.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace sbr_enc_x86 {

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// z[n] = sum over j = 0..4 of window[n + 128 j] h[639 - n - 128 j], from 0 up
// in ascending j.
inline void window_fold(const float* window, const float* h, float* z) {
    for (int32_t n = 0; n < 128; n += 4) {
        __m128 s = _mm_setzero_ps();
        for (int32_t j = 0; j < 5; ++j) {
            const int32_t m = n + 128 * j;
            s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(window + m), reversed(_mm_loadu_ps(h + 636 - m))));
        }
        _mm_storeu_ps(z + n, s);
    }
}

// real[k] = first_re + sum over n = 1..63 of a[n] cos_t[n][k], and imag[k]
// from first_im[k] with b and sin_t alike, each in ascending n; sixteen bands
// per pass over n.
inline void kernel(const float* a, const float* b, float first_re, const float* first_im, const float (*cos_t)[64],
                   const float (*sin_t)[64], float* real, float* imag) {
    // Eight accumulators named one by one, so that they stay in registers.
    for (int32_t k = 0; k < 64; k += 16) {
        const __m128 r = _mm_set1_ps(first_re);
        __m128 re0 = r, re1 = r, re2 = r, re3 = r;
        __m128 im0 = _mm_loadu_ps(first_im + k), im1 = _mm_loadu_ps(first_im + k + 4);
        __m128 im2 = _mm_loadu_ps(first_im + k + 8), im3 = _mm_loadu_ps(first_im + k + 12);
        for (int32_t n = 1; n < 64; ++n) {
            const __m128 an = _mm_set1_ps(a[n]), bn = _mm_set1_ps(b[n]);
            const float* c = cos_t[n] + k;
            const float* s = sin_t[n] + k;
            re0 = _mm_add_ps(re0, _mm_mul_ps(an, _mm_loadu_ps(c)));
            re1 = _mm_add_ps(re1, _mm_mul_ps(an, _mm_loadu_ps(c + 4)));
            re2 = _mm_add_ps(re2, _mm_mul_ps(an, _mm_loadu_ps(c + 8)));
            re3 = _mm_add_ps(re3, _mm_mul_ps(an, _mm_loadu_ps(c + 12)));
            im0 = _mm_add_ps(im0, _mm_mul_ps(bn, _mm_loadu_ps(s)));
            im1 = _mm_add_ps(im1, _mm_mul_ps(bn, _mm_loadu_ps(s + 4)));
            im2 = _mm_add_ps(im2, _mm_mul_ps(bn, _mm_loadu_ps(s + 8)));
            im3 = _mm_add_ps(im3, _mm_mul_ps(bn, _mm_loadu_ps(s + 12)));
        }
        _mm_storeu_ps(real + k, re0);
        _mm_storeu_ps(real + k + 4, re1);
        _mm_storeu_ps(real + k + 8, re2);
        _mm_storeu_ps(real + k + 12, re3);
        _mm_storeu_ps(imag + k, im0);
        _mm_storeu_ps(imag + k + 4, im1);
        _mm_storeu_ps(imag + k + 8, im2);
        _mm_storeu_ps(imag + k + 12, im3);
    }
}

}  // namespace sbr_enc_x86
#endif
