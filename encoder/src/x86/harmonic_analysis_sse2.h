// Pattern correlation of the cepstral peak search, four lags per register.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include "complex_sse2.h"

namespace aac_core_x86 {

// For lags j in [low, low + 4 m): a[j] = sum of pattern[k] c[j + k - 4] and
// e[j] = sum of c[j + k - 4]^2 over k = 0..7 in that order, r[j] = a^2 / e
// (0 where e is 0). Reads c[low - 4 .. low + 4 m + 2].
inline void pattern_correlation_x4(const float* c, const float* pattern, int low, int m, float* r) {
    __m128 p[8];
    for (int k = 0; k < 8; ++k) p[k] = _mm_set1_ps(pattern[k]);
    const __m128 zero = _mm_setzero_ps();
    for (int j = low; j < low + 4 * m; j += 4) {
        __m128 a = zero, e = zero;
        for (int k = 0; k < 8; ++k) {
            const __m128 v = _mm_loadu_ps(c + j + k - 4);
            a = _mm_add_ps(a, _mm_mul_ps(p[k], v));
            e = _mm_add_ps(e, _mm_mul_ps(v, v));
        }
        const __m128 nonzero = _mm_cmpneq_ps(e, zero);
        // lanes with e == 0 divide by one and are then cleared
        const __m128 q = _mm_div_ps(_mm_mul_ps(a, a), _mm_or_ps(_mm_and_ps(nonzero, e), _mm_andnot_ps(nonzero, _mm_set1_ps(1.0f))));
        _mm_storeu_ps(r + j, _mm_and_ps(nonzero, q));
    }
}

// values[k] = scale * (((a + c) + cos (b + d)) + sin (c - a)) / 2 for k in
// [first, first + 4 m), with a + ib = z[k], c + id = z[half - k] and cos, sin
// from rotation[2 k], rotation[2 k + 1]; every k and half - k inside 1 .. half - 1.
inline void cepstrum_real_x4(const float* z, const float* rotation, int half, int first, int m, float scale,
                             float* values) {
    const __m128 h = _mm_set1_ps(0.5f), s = _mm_set1_ps(scale);
    for (int k = first; k < first + 4 * m; k += 4) {
        __m128 a, b, c, d, cs, sn;
        load_complex4(z + 2 * k, a, b);
        load_complex4_reversed(z + 2 * (half - k - 3), c, d);   // points half - k .. half - k - 3
        load_complex4(rotation + 2 * k, cs, sn);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(a, c), _mm_mul_ps(cs, _mm_add_ps(b, d))),
                                      _mm_mul_ps(sn, _mm_sub_ps(c, a)));
        _mm_storeu_ps(values + k, _mm_mul_ps(_mm_mul_ps(h, sum), s));
    }
}

}  // namespace aac_core_x86
#endif
