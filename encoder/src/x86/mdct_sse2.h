// Windowing and separation of the paired FFT power spectra, four points per
// register: the same products and sums as the scalar loops.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// work[2 i] = xa[i] h[i], work[2 i + 1] = xb[i] h[i] and the same at
// j = n - 1 - i with h[i], for i < n / 2 (n a multiple of eight).
inline void window_pair_x4(const float* xa, const float* xb, const float* h, int n, float* work) {
    for (int i = 0; i < n / 2; i += 4) {
        const __m128 w = _mm_loadu_ps(h + i);
        const __m128 a = _mm_mul_ps(_mm_loadu_ps(xa + i), w), b = _mm_mul_ps(_mm_loadu_ps(xb + i), w);
        _mm_storeu_ps(work + 2 * i, _mm_unpacklo_ps(a, b));
        _mm_storeu_ps(work + 2 * i + 4, _mm_unpackhi_ps(a, b));
        // points n - 4 - i .. n - 1 - i take the window values i + 3 .. i
        const int j = n - 4 - i;
        const __m128 wr = reversed(w);
        const __m128 c = _mm_mul_ps(_mm_loadu_ps(xa + j), wr), d = _mm_mul_ps(_mm_loadu_ps(xb + j), wr);
        _mm_storeu_ps(work + 2 * j, _mm_unpacklo_ps(c, d));
        _mm_storeu_ps(work + 2 * j + 4, _mm_unpackhi_ps(c, d));
    }
}

// For k in [first, first + 4 m), X = work[k], Y = work[n - k]:
// A = (X + conj Y) / 2n and B = (conj X - Y) i / 2n as powers out_a, out_b.
inline void separate_pair_x4(const float* work, int n, int first, int m, float scale, float* out_a, float* out_b) {
    const __m128 s = _mm_set1_ps(scale);
    for (int k = first; k < first + 4 * m; k += 4) {
        const __m128 x01 = _mm_loadu_ps(work + 2 * k), x23 = _mm_loadu_ps(work + 2 * k + 4);
        const __m128 xr = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 xi = _mm_shuffle_ps(x01, x23, _MM_SHUFFLE(3, 1, 3, 1));
        // points n - k - 3 .. n - k, read ascending and turned around
        const float* y = work + 2 * (n - k - 3);
        const __m128 y01 = _mm_loadu_ps(y), y23 = _mm_loadu_ps(y + 4);
        const __m128 yr = reversed(_mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 yi = reversed(_mm_shuffle_ps(y01, y23, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128 ar = _mm_mul_ps(_mm_add_ps(xr, yr), s), ai = _mm_mul_ps(_mm_sub_ps(xi, yi), s);
        const __m128 br = _mm_mul_ps(_mm_add_ps(xi, yi), s), bi = _mm_mul_ps(_mm_sub_ps(yr, xr), s);
        _mm_storeu_ps(out_a + k, _mm_add_ps(_mm_mul_ps(ar, ar), _mm_mul_ps(ai, ai)));
        _mm_storeu_ps(out_b + k, _mm_add_ps(_mm_mul_ps(br, br), _mm_mul_ps(bi, bi)));
    }
}

}  // namespace aac_core_x86
#endif
