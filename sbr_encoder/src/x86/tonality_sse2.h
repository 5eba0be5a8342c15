// The nine correlation sums of the tonality quotas for two neighbouring bands,
// one per double lane: each sum keeps the order of the scalar form in
// tonality.cpp, so the bits are the same.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "widen_sse2.h"

namespace sbr_enc_x86 {

// r[i][lane] for bands k and k + 1 over slots first + 2 .. first + 15, in the
// order r00, r11, r22, r01re, r01im, r02re, r02im, r12re, r12im.
inline void correlate_pair(float* const* real, float* const* imag, int32_t first, int32_t k, double (*r)[2]) {
    __m128d s[9];
    for (auto& v : s) v = _mm_setzero_pd();
    for (int32_t n = first + 2; n < first + 16; ++n) {
        const __m128d x0r = load_two_widened(real[n] + k), x0i = load_two_widened(imag[n] + k);
        const __m128d x1r = load_two_widened(real[n - 1] + k), x1i = load_two_widened(imag[n - 1] + k);
        const __m128d x2r = load_two_widened(real[n - 2] + k), x2i = load_two_widened(imag[n - 2] + k);
        s[0] = _mm_add_pd(s[0], _mm_add_pd(_mm_mul_pd(x0r, x0r), _mm_mul_pd(x0i, x0i)));
        s[1] = _mm_add_pd(s[1], _mm_add_pd(_mm_mul_pd(x1r, x1r), _mm_mul_pd(x1i, x1i)));
        s[2] = _mm_add_pd(s[2], _mm_add_pd(_mm_mul_pd(x2r, x2r), _mm_mul_pd(x2i, x2i)));
        s[3] = _mm_add_pd(s[3], _mm_add_pd(_mm_mul_pd(x0r, x1r), _mm_mul_pd(x0i, x1i)));
        s[4] = _mm_add_pd(s[4], _mm_sub_pd(_mm_mul_pd(x0i, x1r), _mm_mul_pd(x0r, x1i)));
        s[5] = _mm_add_pd(s[5], _mm_add_pd(_mm_mul_pd(x0r, x2r), _mm_mul_pd(x0i, x2i)));
        s[6] = _mm_add_pd(s[6], _mm_sub_pd(_mm_mul_pd(x0i, x2r), _mm_mul_pd(x0r, x2i)));
        s[7] = _mm_add_pd(s[7], _mm_add_pd(_mm_mul_pd(x1r, x2r), _mm_mul_pd(x1i, x2i)));
        s[8] = _mm_add_pd(s[8], _mm_sub_pd(_mm_mul_pd(x1i, x2r), _mm_mul_pd(x1r, x2i)));
    }
    for (int32_t i = 0; i < 9; ++i) _mm_storeu_pd(r[i], s[i]);
}

}  // namespace sbr_enc_x86
#endif
