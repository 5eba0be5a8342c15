// Matrix steps of the hybrid synthesis, four outputs per register held across
// the whole sum. Each output takes the same products in the same order as the
// scalar loops, so the bits agree.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace mpa_x86 {

// y[n] = sum over k < 18 of x[k] * matrix[k][n], n < 20.
inline void dct4_18(const float (*matrix)[20], const float* x, float* y) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
    for (int k = 0; k < 18; ++k) {
        const __m128 v = _mm_set1_ps(x[k]);
        const float* m = matrix[k];
        a0 = _mm_add_ps(a0, _mm_mul_ps(v, _mm_loadu_ps(m)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(v, _mm_loadu_ps(m + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(v, _mm_loadu_ps(m + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(v, _mm_loadu_ps(m + 12)));
        a4 = _mm_add_ps(a4, _mm_mul_ps(v, _mm_loadu_ps(m + 16)));
    }
    _mm_storeu_ps(y, a0);
    _mm_storeu_ps(y + 4, a1);
    _mm_storeu_ps(y + 8, a2);
    _mm_storeu_ps(y + 12, a3);
    _mm_storeu_ps(y + 16, a4);
}

// dct4_18 of two subbands side by side, x and x + 18 into y and y + 20: each
// matrix row loaded once for both.
inline void dct4_18_pair(const float (*matrix)[20], const float* x, float* y) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
    __m128 b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0;
    for (int k = 0; k < 18; ++k) {
        const __m128 u = _mm_set1_ps(x[k]), v = _mm_set1_ps(x[18 + k]);
        const float* m = matrix[k];
        __m128 r = _mm_loadu_ps(m);
        a0 = _mm_add_ps(a0, _mm_mul_ps(u, r));
        b0 = _mm_add_ps(b0, _mm_mul_ps(v, r));
        r = _mm_loadu_ps(m + 4);
        a1 = _mm_add_ps(a1, _mm_mul_ps(u, r));
        b1 = _mm_add_ps(b1, _mm_mul_ps(v, r));
        r = _mm_loadu_ps(m + 8);
        a2 = _mm_add_ps(a2, _mm_mul_ps(u, r));
        b2 = _mm_add_ps(b2, _mm_mul_ps(v, r));
        r = _mm_loadu_ps(m + 12);
        a3 = _mm_add_ps(a3, _mm_mul_ps(u, r));
        b3 = _mm_add_ps(b3, _mm_mul_ps(v, r));
        r = _mm_loadu_ps(m + 16);
        a4 = _mm_add_ps(a4, _mm_mul_ps(u, r));
        b4 = _mm_add_ps(b4, _mm_mul_ps(v, r));
    }
    const __m128 sums[10] = {a0, a1, a2, a3, a4, b0, b1, b2, b3, b4};
    for (int q = 0; q < 10; ++q) _mm_storeu_ps(y + 4 * q, sums[q]);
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

// Windowing of the 36 IMDCT outputs z (signs and order already applied) and
// the overlap-add: v[i] = z[i] w[i] + prev[i], negated at odd i when `flip`
// (odd subbands), next[i] = z[18 + i] w[18 + i].
inline void window_overlap(const float* z, const float* window, const float* prev, bool flip, float* v,
                           float* next) {
    alignas(16) float o[36];
    for (int q = 0; q < 36; q += 4) _mm_store_ps(o + q, _mm_mul_ps(_mm_loadu_ps(z + q), _mm_loadu_ps(window + q)));
    const __m128 odd = _mm_castsi128_ps(flip ? _mm_setr_epi32(0, int(0x80000000u), 0, int(0x80000000u))
                                             : _mm_setzero_si128());
    for (int q = 0; q < 16; q += 4)
        _mm_storeu_ps(v + q, _mm_xor_ps(_mm_add_ps(_mm_load_ps(o + q), _mm_loadu_ps(prev + q)), odd));
    v[16] = o[16] + prev[16];
    v[17] = flip ? -(o[17] + prev[17]) : o[17] + prev[17];
    for (int q = 0; q < 16; q += 4) _mm_storeu_ps(next + q, _mm_loadu_ps(o + 18 + q));
    next[16] = o[34];
    next[17] = o[35];
}

}  // namespace mpa_x86
#endif
