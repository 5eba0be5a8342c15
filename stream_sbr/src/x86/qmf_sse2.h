// The windowing and folding of the 64-band analysis and the 32-band synthesis,
// four taps per register: each output keeps the order of the scalar forms in
// sbr_qmf.cpp.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace stream_sbr_x86 {

// u[n] = sum over j = 0..4 of x[n + 128 j] c[n + 128 j] (the first product
// alone, then the others added in ascending j); re = u preCos, im = u preSin.
inline void windowFold(const float* x, const float* c, const float* preCos, const float* preSin, float* re,
                       float* im) {
    for (int n = 0; n < 128; n += 4) {
        __m128 u = _mm_mul_ps(_mm_loadu_ps(x + n), _mm_loadu_ps(c + n));
        for (int j = 1; j < 5; ++j)
            u = _mm_add_ps(u, _mm_mul_ps(_mm_loadu_ps(x + n + 128 * j), _mm_loadu_ps(c + n + 128 * j)));
        _mm_storeu_ps(re + n, _mm_mul_ps(u, _mm_loadu_ps(preCos + n)));
        _mm_storeu_ps(im + n, _mm_mul_ps(u, _mm_loadu_ps(preSin + n)));
    }
}

// out[n] = sum over i = 0..9 of v[128 (i / 2) + 96 (i % 2) + n] window[32 i + n]
// for n = 0..31, the first product alone, then the others added in ascending i.
inline void synthesisFold(const float* v, const float* window, float* out) {
    for (int n = 0; n < 32; n += 4) {
        __m128 s = _mm_mul_ps(_mm_loadu_ps(v + n), _mm_loadu_ps(window + n));
        for (int i = 1; i < 10; ++i)
            s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(v + 128 * (i / 2) + 96 * (i % 2) + n),
                                         _mm_loadu_ps(window + 32 * i + n)));
        _mm_storeu_ps(out + n, s);
    }
}

}  // namespace stream_sbr_x86
#endif
