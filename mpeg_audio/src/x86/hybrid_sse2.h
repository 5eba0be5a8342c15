// Steps of the hybrid synthesis four values per register. Each value takes
// the same operations in the same order as the scalar loops, so the bits agree.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include "lanes_sse2.h"

namespace mpa_x86 {

// x[k] = the k-th line of subbands 0..3 of `lines` (18 lines each), k < 18.
inline void load_subbands4(const float* lines, lanes4* x) {
    load_columns4(lines, 18, 4, x);
    for (int q = 16; q < 18; ++q) x[q] = {_mm_setr_ps(lines[q], lines[18 + q], lines[36 + q], lines[54 + q])};
}

// 18 time slots of four adjacent subbands, rows 32 floats apart, the odd
// subbands' odd slots negated when `flip` (the group starts on an even subband).
inline void load_rows4(const float* p, lanes4* v) {
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) v[i] = {_mm_loadu_ps(p + 32 * i)};
}
inline void store_rows4(const lanes4* v, float* p, bool flip) {
    const __m128 odd = _mm_castsi128_ps(flip ? _mm_setr_epi32(0, int(0x80000000u), 0, int(0x80000000u))
                                             : _mm_setzero_si128());
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) _mm_storeu_ps(p + 32 * i, (i & 1) ? _mm_xor_ps(v[i].v, odd) : v[i].v);
}

// The alias butterflies across the boundaries of subbands 1 .. boundaries:
// with a = xr[18 sb - 1 - i] and b = xr[18 sb + i], i < 8, a becomes
// a cs[i] - b ca[i] and b becomes b cs[i] + a ca[i].
inline void alias_reduce(float* xr, unsigned boundaries, const float* cs, const float* ca) {
    auto reverse = [](__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); };
    const __m128 cs0 = _mm_loadu_ps(cs), cs1 = _mm_loadu_ps(cs + 4);
    const __m128 ca0 = _mm_loadu_ps(ca), ca1 = _mm_loadu_ps(ca + 4);
    for (unsigned sb = 1; sb <= boundaries; ++sb) {
        float* lo = xr + 18 * sb - 8;  // a for i = 7 .. 0
        float* hi = xr + 18 * sb;
        const __m128 a0 = reverse(_mm_loadu_ps(lo + 4)), a1 = reverse(_mm_loadu_ps(lo));
        const __m128 b0 = _mm_loadu_ps(hi), b1 = _mm_loadu_ps(hi + 4);
        _mm_storeu_ps(lo + 4, reverse(_mm_sub_ps(_mm_mul_ps(a0, cs0), _mm_mul_ps(b0, ca0))));
        _mm_storeu_ps(lo, reverse(_mm_sub_ps(_mm_mul_ps(a1, cs1), _mm_mul_ps(b1, ca1))));
        _mm_storeu_ps(hi, _mm_add_ps(_mm_mul_ps(b0, cs0), _mm_mul_ps(a0, ca0)));
        _mm_storeu_ps(hi + 4, _mm_add_ps(_mm_mul_ps(b1, cs1), _mm_mul_ps(a1, ca1)));
    }
}

// y[i] = sum over k < 6 of x[3 k] * matrix[k][i], i < 12.
inline void short_imdct_12(const float (*matrix)[12], const float* x, float* y) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0;
    for (int k = 0; k < 6; ++k) {
        const __m128 v = _mm_set1_ps(x[3 * k]);
        const float* m = matrix[k];
        a0 = _mm_add_ps(a0, _mm_mul_ps(v, _mm_loadu_ps(m)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(v, _mm_loadu_ps(m + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(v, _mm_loadu_ps(m + 8)));
    }
    _mm_storeu_ps(y, a0);
    _mm_storeu_ps(y + 4, a1);
    _mm_storeu_ps(y + 8, a2);
}

}  // namespace mpa_x86
#endif
