// SSE2 pre- and post-rotation of the inverse MDCT, two complex points per
// register, t the rotation's twiddles in split form; the same operations as
// the plain loops, so the same results.
// Each returns false where N/8 is odd, and the caller runs the plain loop.
#pragma once

#include "aacdlib_fft.h"
#include "fft_sse2.h"

#if defined(AACDLIB_FFT_SSE2)
namespace imdct_sse2 {

// z[k] = t[k] (X[N/2 - 1 - 2k] + i X[2k]) for k < N/4
inline bool pre_rotate(const float* X, const float* t, float* z, unsigned N2, unsigned N4) {
    if (N4 & 3) return false;
    for (unsigned k = 0; k < N4; k += 2) {
        const __m128 a = _mm_loadu_ps(X + 2 * k), b = _mm_loadu_ps(X + N2 - 4 - 2 * k);
        const __m128 s = _mm_shuffle_ps(b, a, _MM_SHUFFLE(2, 0, 1, 3));
        const __m128 v = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_ps(z + 2 * k, fft_sse2::mul_split(v, t + 4 * k));
    }
    return true;
}

// The pre-rotation fused with a first FFT pass of radix 2 (l1 1, ido N/8):
// both halves of each butterfly rotated in registers, then the pass's own
// operations, so z ends as the two steps in turn would leave it. False where
// the plan does not start that way.
inline bool pre_rotate_first_pass(const float* X, const float* t, float* z, unsigned N2, unsigned N4,
                                  const aacdlib_fft* plan) {
    const unsigned ido = N4 / 2;
    if (plan->factors[1] < 2 || plan->factors[2] != 2 || (ido & 1)) return false;
    const float* wa = plan->twiddles_split;
    const auto rotated = [&](unsigned k) {
        const __m128 a = _mm_loadu_ps(X + 2 * k), b = _mm_loadu_ps(X + N2 - 4 - 2 * k);
        const __m128 s = _mm_shuffle_ps(b, a, _MM_SHUFFLE(2, 0, 1, 3));
        const __m128 v = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 1, 2, 0));
        return fft_sse2::mul_split(v, t + 4 * k);
    };
    for (unsigned i = 0; i < ido; i += 2) {
        const __m128 x = rotated(i), y = rotated(i + ido);
        _mm_storeu_ps(z + 2 * i, _mm_add_ps(x, y));
        _mm_storeu_ps(z + 2 * (i + ido), fft_sse2::mul_split(_mm_sub_ps(x, y), wa + 4 * i));
    }
    return true;
}

// v = t z, then y[2m] = Im v[N/8 + m], y[2m + 1] = -Re v[N/8 - 1 - m],
// y[N/4 + 2m] = Re v[N/8 + m], y[N/4 + 2m + 1] = -Im v[N/8 - 1 - m] for m < N/8.
inline bool post_rotate(const float* z, const float* t, float* y, unsigned N4, unsigned N8) {
    if (N8 & 1) return false;
    const __m128 neg_odd = fft_sse2::neg_im();
    for (unsigned m = 0; m < N8; m += 2) {
        const unsigned p = N8 + m, q = N8 - 2 - m;
        const __m128 P = fft_sse2::mul_split(_mm_loadu_ps(z + 2 * p), t + 4 * p);
        const __m128 Q = fft_sse2::mul_split(_mm_loadu_ps(z + 2 * q), t + 4 * q);
        const __m128 lo = _mm_shuffle_ps(P, Q, _MM_SHUFFLE(0, 2, 3, 1));  // P1 P3 Q2 Q0
        const __m128 hi = _mm_shuffle_ps(P, Q, _MM_SHUFFLE(1, 3, 2, 0));  // P0 P2 Q3 Q1
        _mm_storeu_ps(y + 2 * m, _mm_xor_ps(_mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 1, 2, 0)), neg_odd));
        _mm_storeu_ps(y + N4 + 2 * m, _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 1, 2, 0)), neg_odd));
    }
    return true;
}

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// post_rotate with a long block's windowing and overlap-add behind it, the
// four values y[2m..] and y[N/4 + 2m..] taken from registers: with L = N/2,
// out[n] = overlap[n] + wp[n] y[n] and out[L-1-n] = overlap[L-1-n] - wp[L-1-n] y[n],
// then overlap[n] = wc[L-1-n] y[N/4+n] and overlap[L-1-n] = wc[n] y[N/4+n], for
// n < N/4: the same products and sums as windowing y afterwards. Each overlap
// value is read before it is replaced, in the same step.
inline bool post_rotate_overlap_add(const float* z, const float* t, unsigned N4, unsigned N8, const float* wp,
                                    const float* wc, float* out, float* overlap) {
    if (N8 & 1) return false;
    const unsigned L = 2 * N4;
    const __m128 neg_odd = fft_sse2::neg_im();
    for (unsigned m = 0; m < N8; m += 2) {
        const unsigned p = N8 + m, q = N8 - 2 - m;
        const __m128 P = fft_sse2::mul_split(_mm_loadu_ps(z + 2 * p), t + 4 * p);
        const __m128 Q = fft_sse2::mul_split(_mm_loadu_ps(z + 2 * q), t + 4 * q);
        const __m128 lo = _mm_shuffle_ps(P, Q, _MM_SHUFFLE(0, 2, 3, 1));
        const __m128 hi = _mm_shuffle_ps(P, Q, _MM_SHUFFLE(1, 3, 2, 0));
        const __m128 a = _mm_xor_ps(_mm_shuffle_ps(lo, lo, _MM_SHUFFLE(3, 1, 2, 0)), neg_odd);  // y[2m..]
        const __m128 b = _mm_xor_ps(_mm_shuffle_ps(hi, hi, _MM_SHUFFLE(3, 1, 2, 0)), neg_odd);  // y[N/4 + 2m..]
        const unsigned f = 2 * m, r = L - 4 - 2 * m;
        const __m128 old_f = _mm_loadu_ps(overlap + f), old_r = _mm_loadu_ps(overlap + r);
        _mm_storeu_ps(out + f, _mm_add_ps(old_f, _mm_mul_ps(_mm_loadu_ps(wp + f), a)));
        _mm_storeu_ps(out + r, _mm_sub_ps(old_r, _mm_mul_ps(_mm_loadu_ps(wp + r), reversed(a))));
        _mm_storeu_ps(overlap + f, _mm_mul_ps(reversed(_mm_loadu_ps(wc + r)), b));
        _mm_storeu_ps(overlap + r, reversed(_mm_mul_ps(_mm_loadu_ps(wc + f), b)));
    }
    return true;
}

}  // namespace imdct_sse2
#endif
