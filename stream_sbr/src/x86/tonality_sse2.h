// The nine correlation sums of a band's tonality quotas for both halves of the
// frame at once, one half per lane: each sum keeps the order of the scalar form
// in sbr_tonality.cpp (products and pair sums in float, accumulated in double),
// so the bits are the same.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace stream_sbr_x86 {

// re and im of slot s (lane 0) and slot s + 16 (lane 1) of a band's
// interleaved complex slots.
inline void loadHalves(const float* band, int s, __m128& re, __m128& im) {
    const __m128 a = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(band + 2 * s));
    const __m128 b = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(band + 2 * (s + 16)));
    const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
    re = _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(ab, ab, _MM_SHUFFLE(3, 1, 3, 1));
}

// r[i][half] over slots 2..15 (half 0) and 18..31 (half 1), in the order
// r00, r11, r22, r01r, r01i, r02r, r02i, r12r, r12i.
inline void correlateHalves(const float* band, double (*r)[2]) {
    __m128d acc[9];
    for (auto& v : acc) v = _mm_setzero_pd();
    auto add = [](__m128d& sum, __m128 v) { sum = _mm_add_pd(sum, _mm_cvtps_pd(v)); };
    for (int s = 2; s < 16; ++s) {
        __m128 x0r, x0i, x1r, x1i, x2r, x2i;
        loadHalves(band, s, x0r, x0i);
        loadHalves(band, s - 1, x1r, x1i);
        loadHalves(band, s - 2, x2r, x2i);
        add(acc[0], _mm_add_ps(_mm_mul_ps(x0r, x0r), _mm_mul_ps(x0i, x0i)));
        add(acc[1], _mm_add_ps(_mm_mul_ps(x1r, x1r), _mm_mul_ps(x1i, x1i)));
        add(acc[2], _mm_add_ps(_mm_mul_ps(x2r, x2r), _mm_mul_ps(x2i, x2i)));
        add(acc[3], _mm_add_ps(_mm_mul_ps(x0r, x1r), _mm_mul_ps(x0i, x1i)));
        add(acc[4], _mm_sub_ps(_mm_mul_ps(x0i, x1r), _mm_mul_ps(x0r, x1i)));
        add(acc[5], _mm_add_ps(_mm_mul_ps(x0r, x2r), _mm_mul_ps(x0i, x2i)));
        add(acc[6], _mm_sub_ps(_mm_mul_ps(x0i, x2r), _mm_mul_ps(x0r, x2i)));
        add(acc[7], _mm_add_ps(_mm_mul_ps(x1r, x2r), _mm_mul_ps(x1i, x2i)));
        add(acc[8], _mm_sub_ps(_mm_mul_ps(x1i, x2r), _mm_mul_ps(x1r, x2i)));
    }
    for (int i = 0; i < 9; ++i) _mm_storeu_pd(r[i], acc[i]);
}

}  // namespace stream_sbr_x86
#endif
