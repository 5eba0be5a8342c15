// Windowing and separation of the paired FFT power spectra, four points per
// register: the same products and sums as the scalar loops.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include "complex_sse2.h"

namespace aac_core_x86 {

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
        __m128 xr, xi, yr, yi;
        load_complex4(work + 2 * k, xr, xi);
        load_complex4_reversed(work + 2 * (n - k - 3), yr, yi);   // points n - k .. n - k - 3
        const __m128 ar = _mm_mul_ps(_mm_add_ps(xr, yr), s), ai = _mm_mul_ps(_mm_sub_ps(xi, yi), s);
        const __m128 br = _mm_mul_ps(_mm_add_ps(xi, yi), s), bi = _mm_mul_ps(_mm_sub_ps(yr, xr), s);
        _mm_storeu_ps(out_a + k, _mm_add_ps(_mm_mul_ps(ar, ar), _mm_mul_ps(ai, ai)));
        _mm_storeu_ps(out_b + k, _mm_add_ps(_mm_mul_ps(br, br), _mm_mul_ps(bi, bi)));
    }
}

// The MDCT's fold of 2N windowed samples into N values:
// u[N/2 + n] = xw[n] - xw[N-1-n], u[N/2-1-n] = -xw[N+n] - xw[2N-1-n].
inline void mdct_fold_x4(const float* xw, int N, float* u) {
    const int half = N / 2;
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int n = 0; n < half; n += 4) {
        const __m128 b = reversed(_mm_loadu_ps(xw + N - 4 - n));
        _mm_storeu_ps(u + half + n, _mm_sub_ps(_mm_loadu_ps(xw + n), b));
        const __m128 c = _mm_xor_ps(_mm_loadu_ps(xw + N + n), sign);
        const __m128 d = reversed(_mm_loadu_ps(xw + 2 * N - 4 - n));
        _mm_storeu_ps(u + half - 4 - n, reversed(_mm_sub_ps(c, d)));
    }
}

// Pre-rotation: z[2k] = re c + im s, z[2k+1] = im c - re s with re = u[2k],
// im = u[N-1-2k], c = w[N-1-2k], s = w[2k], for k < N/2.
inline void mdct_pre_rotation_x4(const float* u, const float* w, int N, float* z) {
    for (int k = 0; k < N / 2; k += 4) {
        const __m128 re = evens(_mm_loadu_ps(u + 2 * k), _mm_loadu_ps(u + 2 * k + 4));
        const __m128 sn = evens(_mm_loadu_ps(w + 2 * k), _mm_loadu_ps(w + 2 * k + 4));
        const float* ub = u + N - 8 - 2 * k;
        const float* wb = w + N - 8 - 2 * k;
        const __m128 im = reversed(odds(_mm_loadu_ps(ub), _mm_loadu_ps(ub + 4)));
        const __m128 cs = reversed(odds(_mm_loadu_ps(wb), _mm_loadu_ps(wb + 4)));
        const __m128 zr = _mm_add_ps(_mm_mul_ps(re, cs), _mm_mul_ps(im, sn));
        const __m128 zi = _mm_sub_ps(_mm_mul_ps(im, cs), _mm_mul_ps(re, sn));
        _mm_storeu_ps(z + 2 * k, _mm_unpacklo_ps(zr, zi));
        _mm_storeu_ps(z + 2 * k + 4, _mm_unpackhi_ps(zr, zi));
    }
}

// Post-rotation of the long transform (post[i] = sin(2 pi i / 2048), M = N/2
// points of z), for d < M/2:
// out[2d] = fr ca + fi sa, out[N-1-2d] = fr sa - fi ca, out[2d+1] = br cb - bi sb,
// out[N-2-2d] = bi cb + br sb, with f = z[d], b = z[M-1-d], ca = post[512-d],
// sa = post[d], cb = post[511-d], sb = post[d+1].
inline void mdct_post_rotation_long_x4(const float* z, const float* post, int N, float* out) {
    const int M = N / 2;
    for (int d = 0; d < M / 2; d += 4) {
        __m128 fr, fi, br, bi;
        load_complex4(z + 2 * d, fr, fi);
        load_complex4_reversed(z + 2 * (M - 4 - d), br, bi);   // points M - 1 - d .. M - 4 - d
        const __m128 ca = reversed(_mm_loadu_ps(post + 509 - d)), sa = _mm_loadu_ps(post + d);
        const __m128 cb = reversed(_mm_loadu_ps(post + 508 - d)), sb = _mm_loadu_ps(post + d + 1);
        const __m128 o1 = _mm_add_ps(_mm_mul_ps(fr, ca), _mm_mul_ps(fi, sa));
        const __m128 o2 = _mm_sub_ps(_mm_mul_ps(br, cb), _mm_mul_ps(bi, sb));
        const __m128 o3 = _mm_sub_ps(_mm_mul_ps(fr, sa), _mm_mul_ps(fi, ca));
        const __m128 o4 = _mm_add_ps(_mm_mul_ps(bi, cb), _mm_mul_ps(br, sb));
        _mm_storeu_ps(out + 2 * d, _mm_unpacklo_ps(o1, o2));
        _mm_storeu_ps(out + 2 * d + 4, _mm_unpackhi_ps(o1, o2));
        const __m128 r3 = reversed(o3), r4 = reversed(o4);
        _mm_storeu_ps(out + N - 8 - 2 * d, _mm_unpacklo_ps(r4, r3));
        _mm_storeu_ps(out + N - 4 - 2 * d, _mm_unpackhi_ps(r4, r3));
    }
}

}  // namespace aac_core_x86
#endif
