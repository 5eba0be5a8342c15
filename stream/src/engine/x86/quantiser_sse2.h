// The quantiser's magic-number rounding, four lines per step: each product
// in double, plus 2^23 - 0.0946, rounded to float, minus 2^23. And the
// largest magnitude of a band, the largest step between adjacent
// scalefactors, and the noise energy of a band.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace stream_engine_x86 {

// out[k] = rounding of a m[k] for k < lines; returns the largest value.
inline int quantizeLines(const float* m, int lines, double a, int32_t* out) {
    const __m128d scale = _mm_set1_pd(a);
    const __m128d top = _mm_set1_pd(8388000.0);
    const __m128d magic = _mm_set1_pd(8388607.9054);
    const __m128 base = _mm_set1_ps(8388608.0f);
    __m128 largest = _mm_setzero_ps();
    for (int k = 0; k + 4 <= lines; k += 4) {
        const __m128 x = _mm_loadu_ps(m + k);
        const __m128d lo = _mm_min_pd(_mm_mul_pd(_mm_cvtps_pd(x), scale), top);
        const __m128d hi = _mm_min_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale), top);
        const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(lo, magic)), _mm_cvtpd_ps(_mm_add_pd(hi, magic)));
        const __m128 q = _mm_sub_ps(f, base);
        largest = _mm_max_ps(largest, q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_cvttps_epi32(q));
    }
    largest = _mm_max_ps(largest, _mm_movehl_ps(largest, largest));
    largest = _mm_max_ss(largest, _mm_shuffle_ps(largest, largest, 1));
    int r = _mm_cvttss_si32(largest);
    for (int k = lines & ~3; k < lines; ++k) {
        const double v = a * m[k] < 8388000.0 ? a * m[k] : 8388000.0;
        out[k] = static_cast<int>(static_cast<float>(v + 8388607.9054) - 8388608.0f);
        r = out[k] > r ? out[k] : r;
    }
    return r;
}

// Largest of m[k] for k < n (0 when n is 0, the values being >= 0).
inline float largestLine(const float* m, int n) {
    __m128 x = _mm_setzero_ps();
    int k = 0;
    for (; k + 4 <= n; k += 4) x = _mm_max_ps(x, _mm_loadu_ps(m + k));
    x = _mm_max_ps(x, _mm_movehl_ps(x, x));
    x = _mm_max_ss(x, _mm_shuffle_ps(x, x, 1));
    float r = _mm_cvtss_f32(x);
    for (; k < n; ++k) r = m[k] > r ? m[k] : r;
    return r;
}

// m[k] *= f for k < n.
inline void scaleLines(float* m, int n, float f) {
    const __m128 s = _mm_set1_ps(f);
    int k = 0;
    for (; k + 4 <= n; k += 4) _mm_storeu_ps(m + k, _mm_mul_ps(_mm_loadu_ps(m + k), s));
    for (; k < n; ++k) m[k] *= f;
}

// Whether down[clamp(g - sf[b], -range, range) + range] peak[b] > limit, the
// product in double, for some b < n: four bands per step, no early exit.
inline bool anyPeakOver(const int32_t* sf, const float* peak, int n, int g, const float* down, int range,
                        double limit) {
    const __m128i gv = _mm_set1_epi32(g), lo = _mm_set1_epi32(-range), hi = _mm_set1_epi32(range);
    const __m128d top = _mm_set1_pd(limit);
    __m128d any = _mm_setzero_pd();
    alignas(16) int32_t idx[4];
    int b = 0;
    for (; b + 4 <= n; b += 4) {
        __m128i d = _mm_sub_epi32(gv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sf + b)));
        __m128i m = _mm_cmpgt_epi32(lo, d);
        d = _mm_or_si128(_mm_and_si128(m, lo), _mm_andnot_si128(m, d));
        m = _mm_cmpgt_epi32(d, hi);
        d = _mm_or_si128(_mm_and_si128(m, hi), _mm_andnot_si128(m, d));
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_add_epi32(d, hi));
        const __m128 f = _mm_setr_ps(down[idx[0]], down[idx[1]], down[idx[2]], down[idx[3]]);
        const __m128 p = _mm_loadu_ps(peak + b);
        const __m128d l2 = _mm_mul_pd(_mm_cvtps_pd(f), _mm_cvtps_pd(p));
        const __m128d h2 = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), _mm_cvtps_pd(_mm_movehl_ps(p, p)));
        any = _mm_or_pd(any, _mm_or_pd(_mm_cmpgt_pd(l2, top), _mm_cmpgt_pd(h2, top)));
    }
    bool over = _mm_movemask_pd(any) != 0;
    for (; b < n; ++b) {
        int d = g - sf[b];
        d = d < -range ? -range : (d > range ? range : d);
        over |= static_cast<double>(down[d + range]) * peak[b] > limit;
    }
    return over;
}

// Whether q[k] is 0 for every k < n, without an early exit.
inline bool allZero(const int32_t* q, int n) {
    __m128i any = _mm_setzero_si128();
    int k = 0;
    for (; k + 4 <= n; k += 4) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k)));
    int tail = 0;
    for (; k < n; ++k) tail |= q[k];
    return (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF) & (tail == 0);
}

// Sum over k < n, in order, of (a[k] - pow43[min(q[k], 16383)] step)^2 in
// float: the differences and squares four at a time, the sum line by line
// as the scalar form adds it.
inline float noiseEnergy(const float* a, const int32_t* q, const float* pow43, float step, int n) {
    const __m128 s = _mm_set1_ps(step);
    float e2 = 0.0f;
    int k = 0;
    alignas(16) float sq[4];
    for (; k + 4 <= n; k += 4) {
        const __m128 p = _mm_setr_ps(pow43[q[k] < 16383 ? q[k] : 16383], pow43[q[k + 1] < 16383 ? q[k + 1] : 16383],
                                     pow43[q[k + 2] < 16383 ? q[k + 2] : 16383], pow43[q[k + 3] < 16383 ? q[k + 3] : 16383]);
        const __m128 e = _mm_sub_ps(_mm_loadu_ps(a + k), _mm_mul_ps(p, s));
        _mm_store_ps(sq, _mm_mul_ps(e, e));
        e2 += sq[0];
        e2 += sq[1];
        e2 += sq[2];
        e2 += sq[3];
    }
    for (; k < n; ++k) {
        const float e = a[k] - pow43[q[k] < 16383 ? q[k] : 16383] * step;
        e2 += e * e;
    }
    return e2;
}

}  // namespace stream_engine_x86
#endif
