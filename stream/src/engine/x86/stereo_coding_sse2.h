// A band's energy and sum of |x|^(1/2), four lines per step: the squares
// and roots in lanes (exact per line), each sum added line by line in the
// scalar order. And the mid and side lines of a pair.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>

#include "frame_budget_sse2.h"

namespace stream_engine_x86 {

inline void squaresAndRoots(const float* x, int n, float& energy, float& roots) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    float e = 0.0f, r = 0.0f;
    alignas(16) float sq[4], rt[4];
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 v = _mm_loadu_ps(x + k);
        _mm_store_ps(sq, _mm_mul_ps(v, v));
        _mm_store_ps(rt, _mm_sqrt_ps(_mm_and_ps(v, absMask)));
        e += sq[0];
        r += rt[0];
        e += sq[1];
        r += rt[1];
        e += sq[2];
        r += rt[2];
        e += sq[3];
        r += rt[3];
    }
    for (; k < n; ++k) {
        e += x[k] * x[k];
        r += std::sqrt(std::fabs(x[k]));
    }
    energy = e;
    roots = r;
}

// mid[k] = (l[k] + r[k]) 0.5 and side[k] = (l[k] - r[k]) 0.5 for k < n; mid
// and side may be l and r.
inline void midSide(const float* l, const float* r, int n, float* mid, float* side) {
    const __m128 half = _mm_set1_ps(0.5f);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(l + k), b = _mm_loadu_ps(r + k);
        _mm_storeu_ps(mid + k, _mm_mul_ps(_mm_add_ps(a, b), half));
        _mm_storeu_ps(side + k, _mm_mul_ps(_mm_sub_ps(a, b), half));
    }
    for (; k < n; ++k) {
        const float a = l[k], b = r[k];
        mid[k] = (a + b) * 0.5f;
        side[k] = (a - b) * 0.5f;
    }
}

// ln[i] = fastLn((e[i] + 1e-7) / (t[i] + 1e-7)) of the lanes, the quotient
// in double rounded to float.
inline void lnRatios(__m128 ev, __m128 tv, double* ln) {
    const __m128d tiny = _mm_set1_pd(1e-7);
    const __m128d lo = _mm_div_pd(_mm_add_pd(_mm_cvtps_pd(ev), tiny), _mm_add_pd(_mm_cvtps_pd(tv), tiny));
    const __m128d hi = _mm_div_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(ev, ev)), tiny),
                                  _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(tv, tv)), tiny));
    _mm_storeu_pd(ln, fastLnLanes(_mm_cvtpd_ps(lo)));
    _mm_storeu_pd(ln + 2, fastLnLanes(_mm_cvtpd_ps(hi)));
}

// term[i] = n fastLn(e[i] / t[i]) (float division) of the lanes where
// e[i] > t[i] and t[i] > 0, else +0; no branch on the data.
inline void maskedTerms(__m128 e, __m128 t, double n, double* term) {
    const __m128 x = _mm_div_ps(e, t);
    const __m128 use = _mm_and_ps(_mm_cmpgt_ps(e, t), _mm_cmpgt_ps(t, _mm_setzero_ps()));
    const __m128d nv = _mm_set1_pd(n);
    const __m128d lo = _mm_mul_pd(nv, fastLnLanes(x));
    const __m128d hi = _mm_mul_pd(nv, fastLnLanes(_mm_movehl_ps(x, x)));
    _mm_storeu_pd(term, _mm_and_pd(_mm_castps_pd(_mm_unpacklo_ps(use, use)), lo));
    _mm_storeu_pd(term + 2, _mm_and_pd(_mm_castps_pd(_mm_unpackhi_ps(use, use)), hi));
}

}  // namespace stream_engine_x86
#endif
