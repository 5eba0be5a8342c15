// TNS analysis loops, two doubles or four floats per step. Each lag of the
// autocorrelation (each output line of the filter) keeps its own sum in the
// scalar order, so the results equal the scalar twins' bit for bit; the
// lanes only run several sums side by side.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

namespace stream_engine_x86 {

// acc[j] = sum over i < count - j, in order, of y[i] y[i + j] in double, for
// j = 0..maxLag (maxLag < count, maxLag <= 20).
inline void autocorrelation(const float* y, int count, int maxLag, double* acc) {
    alignas(16) double yd[1024 + 24];
    for (int i = 0; i < count; ++i) yd[i] = static_cast<double>(y[i]);
    for (int j0 = 0; j0 <= maxLag; j0 += 8) {
        // Eight lags (four pairs) per pass; the lags above maxLag are
        // computed on zero padding and dropped.
        const int top = j0 + 7;
        for (int i = count; i < count + 24; ++i) yd[i] = 0.0;
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        const int common = top <= maxLag ? count - top : count - maxLag;
        int i = 0;
        for (; i < common; ++i) {
            const __m128d a = _mm_set1_pd(yd[i]);
            const double* p = yd + i + j0;
            s0 = _mm_add_pd(s0, _mm_mul_pd(a, _mm_loadu_pd(p)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(a, _mm_loadu_pd(p + 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(a, _mm_loadu_pd(p + 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(a, _mm_loadu_pd(p + 6)));
        }
        alignas(16) double lane[8];
        _mm_store_pd(lane, s0);
        _mm_store_pd(lane + 2, s1);
        _mm_store_pd(lane + 4, s2);
        _mm_store_pd(lane + 6, s3);
        // The lower lags' last terms, still in index order.
        for (int j = j0; j <= top && j <= maxLag; ++j) {
            double s = lane[j - j0];
            for (int k = i; k + j < count; ++k) s += yd[k] * yd[k + j];
            acc[j] = s;
        }
    }
}

// out[n] = in[n] + sum over i = 1..order of lpc[i] in[n - i], in order of i,
// for n in [from, count) with from >= order.
inline void firFilter(const float* lpc, int order, const float* in, float* out, int from, int count) {
    int n = from;
    for (; n + 4 <= count; n += 4) {
        __m128 acc = _mm_loadu_ps(in + n);
        for (int i = 1; i <= order; ++i) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(lpc[i]), _mm_loadu_ps(in + n - i)));
        _mm_storeu_ps(out + n, acc);
    }
    for (; n < count; ++n) {
        float acc = in[n];
        for (int i = 1; i <= order; ++i) acc += lpc[i] * in[n - i];
        out[n] = acc;
    }
}

}  // namespace stream_engine_x86
#endif
