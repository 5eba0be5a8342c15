// SSE2 forms of the steps around the complex FFT: the split of the real FFT
// and the fold and rotations of the MDCT, four values per register. Each does
// the operations of its plain twin in the same order (negation as a sign
// flip), so the results are identical to the last bit; each returns false
// where the length does not fit, and the plain form runs.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#define TALVIA_TRANSFORMS_SSE2 1

namespace talvia::transforms_sse2 {

inline __m128 reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
inline __m128 negate(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// Bins 1 .. end - 1 of the real FFT (end returned, 1 + a multiple of 4 below m).
inline int splitReal(const float* re, const float* im, const float* wr, const float* wi, int m, float* dst) {
    const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
    int k = 1;
    for (; k + 4 <= m; k += 4) {
        const __m128 ar = _mm_loadu_ps(re + k), ai = _mm_loadu_ps(im + k);
        const __m128 br = reverse(_mm_loadu_ps(re + m - k - 3));
        const __m128 bi = negate(reverse(_mm_loadu_ps(im + m - k - 3)));
        const __m128 er = _mm_mul_ps(half, _mm_add_ps(ar, br)), ei = _mm_mul_ps(half, _mm_add_ps(ai, bi));
        const __m128 orr = _mm_mul_ps(half, _mm_sub_ps(ai, bi)), oi = _mm_mul_ps(minus_half, _mm_sub_ps(ar, br));
        const __m128 w_r = _mm_loadu_ps(wr + k), w_i = _mm_loadu_ps(wi + k);
        const __m128 xr = _mm_add_ps(er, _mm_sub_ps(_mm_mul_ps(w_r, orr), _mm_mul_ps(w_i, oi)));
        const __m128 xi = _mm_add_ps(ei, _mm_add_ps(_mm_mul_ps(w_r, oi), _mm_mul_ps(w_i, orr)));
        _mm_storeu_ps(dst + 2 * k, _mm_unpacklo_ps(xr, xi));
        _mm_storeu_ps(dst + 2 * k + 4, _mm_unpackhi_ps(xr, xi));
    }
    return k;
}

// fold[n] = -x[3q - 1 - n] - x[3q + n] for n < q, x[n - q] - x[3q - 1 - n] up to 2q.
inline bool mdctFold(const float* x, int q, float* fold) {
    if (q % 4 != 0) return false;
    for (int n = 0; n < q; n += 4)
        _mm_storeu_ps(fold + n, _mm_sub_ps(negate(reverse(_mm_loadu_ps(x + 3 * q - 4 - n))), _mm_loadu_ps(x + 3 * q + n)));
    for (int n = q; n < 2 * q; n += 4)
        _mm_storeu_ps(fold + n, _mm_sub_ps(_mm_loadu_ps(x + n - q), reverse(_mm_loadu_ps(x + 3 * q - 4 - n))));
    return true;
}

// (fold[2n] + i fold[m - 1 - 2n]) times (c + i s), n < q = m / 2.
inline bool mdctPreRotate(const float* fold, int q, const float* c, const float* s, float* re, float* im) {
    if (q % 4 != 0) return false;
    const int m = 2 * q;
    for (int n = 0; n < q; n += 4) {
        const __m128 a = _mm_shuffle_ps(_mm_loadu_ps(fold + 2 * n), _mm_loadu_ps(fold + 2 * n + 4), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 hi = _mm_loadu_ps(fold + m - 4 - 2 * n), lo = _mm_loadu_ps(fold + m - 8 - 2 * n);
        const __m128 b = _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(1, 3, 1, 3));
        const __m128 wc = _mm_loadu_ps(c + n), ws = _mm_loadu_ps(s + n);
        _mm_storeu_ps(re + n, _mm_sub_ps(_mm_mul_ps(a, wc), _mm_mul_ps(b, ws)));
        _mm_storeu_ps(im + n, _mm_add_ps(_mm_mul_ps(a, ws), _mm_mul_ps(b, wc)));
    }
    return true;
}

// y = Z[k] (c + i s); out[2k] = Re y, out[m - 1 - 2k] = -Im y. Blocks k and
// q - 4 - k are done together, as each fills the odd slots of the other.
inline bool mdctPostRotate(const float* re, const float* im, int q, const float* c, const float* s, float* out) {
    if (q % 4 != 0 || (q > 4 && q % 8 != 0)) return false;
    auto rotate = [&](int k, __m128& yr, __m128& yi) {
        const __m128 zr = _mm_loadu_ps(re + k), zi = _mm_loadu_ps(im + k);
        const __m128 wc = _mm_loadu_ps(c + k), ws = _mm_loadu_ps(s + k);
        yr = _mm_sub_ps(_mm_mul_ps(zr, wc), _mm_mul_ps(zi, ws));
        yi = _mm_add_ps(_mm_mul_ps(zr, ws), _mm_mul_ps(zi, wc));
    };
    for (int k = 0; k < q / 2 || k == 0; k += 4) {
        const int mirror = q - 4 - k;
        __m128 ar, ai, br, bi;
        rotate(k, ar, ai);
        rotate(mirror, br, bi);
        const __m128 odd_a = negate(reverse(bi)), odd_b = negate(reverse(ai));
        _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(ar, odd_a));
        _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(ar, odd_a));
        _mm_storeu_ps(out + 2 * mirror, _mm_unpacklo_ps(br, odd_b));
        _mm_storeu_ps(out + 2 * mirror + 4, _mm_unpackhi_ps(br, odd_b));
    }
    return true;
}

}  // namespace talvia::transforms_sse2

#endif
