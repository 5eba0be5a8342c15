// TNS analysis loops, two doubles or four floats per step. Each lag of the
// autocorrelation (each output line of the filter) keeps its own sum in the
// scalar order, so the results equal the scalar twins' bit for bit; the
// lanes only run several sums side by side.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>

namespace stream_engine_x86 {

// Lags j0 .. j0 + 2R - 1 (those up to maxLag kept) over the double lines yd,
// zero-padded past count.
template <int R>
inline void lagBlock(const double* yd, int count, int j0, int maxLag, double* acc) {
    // Registers written out: the compiler keeps them in registers then.
    __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    const int top = j0 + 2 * R - 1;
    const int common = count - (top <= maxLag ? top : maxLag);
    int i = 0;
    for (; i < common; ++i) {
        const __m128d a = _mm_set1_pd(yd[i]);
        const double* p = yd + i + j0;
        s0 = _mm_add_pd(s0, _mm_mul_pd(a, _mm_loadu_pd(p)));
        if constexpr (R > 1) s1 = _mm_add_pd(s1, _mm_mul_pd(a, _mm_loadu_pd(p + 2)));
        if constexpr (R > 2) s2 = _mm_add_pd(s2, _mm_mul_pd(a, _mm_loadu_pd(p + 4)));
        if constexpr (R > 3) s3 = _mm_add_pd(s3, _mm_mul_pd(a, _mm_loadu_pd(p + 6)));
        if constexpr (R > 4) s4 = _mm_add_pd(s4, _mm_mul_pd(a, _mm_loadu_pd(p + 8)));
        if constexpr (R > 5) s5 = _mm_add_pd(s5, _mm_mul_pd(a, _mm_loadu_pd(p + 10)));
        if constexpr (R > 6) s6 = _mm_add_pd(s6, _mm_mul_pd(a, _mm_loadu_pd(p + 12)));
        if constexpr (R > 7) s7 = _mm_add_pd(s7, _mm_mul_pd(a, _mm_loadu_pd(p + 14)));
    }
    alignas(16) double lane[16];
    _mm_store_pd(lane, s0);
    _mm_store_pd(lane + 2, s1);
    _mm_store_pd(lane + 4, s2);
    _mm_store_pd(lane + 6, s3);
    _mm_store_pd(lane + 8, s4);
    _mm_store_pd(lane + 10, s5);
    _mm_store_pd(lane + 12, s6);
    _mm_store_pd(lane + 14, s7);
    // The lower lags' last terms, still in index order.
    for (int j = j0; j <= top && j <= maxLag; ++j) {
        double t = lane[j - j0];
        for (int k = i; k + j < count; ++k) t += yd[k] * yd[k + j];
        acc[j] = t;
    }
}

// acc[j] = sum over i < count - j, in order, of y[i] y[i + j] in double, for
// j = 0..maxLag (maxLag < count, maxLag <= 20).
inline void autocorrelation(const float* y, int count, int maxLag, double* acc) {
    alignas(16) double yd[1024 + 24];
    int i = 0;
    for (; i + 4 <= count; i += 4) {  // widening is exact
        const __m128 v = _mm_loadu_ps(y + i);
        _mm_store_pd(yd + i, _mm_cvtps_pd(v));
        _mm_store_pd(yd + i + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    }
    for (; i < count; ++i) yd[i] = static_cast<double>(y[i]);
    for (i = count; i < count + 24; ++i) yd[i] = 0.0;
    // Up to sixteen lags per pass (eight registers of sums), each pass only as
    // wide as the lags left.
    for (int j0 = 0; j0 <= maxLag; j0 += 16) {
        switch ((std::min(maxLag - j0 + 1, 16) + 1) / 2) {
        case 8: lagBlock<8>(yd, count, j0, maxLag, acc); break;
        case 7: lagBlock<7>(yd, count, j0, maxLag, acc); break;
        case 6: lagBlock<6>(yd, count, j0, maxLag, acc); break;
        case 5: lagBlock<5>(yd, count, j0, maxLag, acc); break;
        case 4: lagBlock<4>(yd, count, j0, maxLag, acc); break;
        case 3: lagBlock<3>(yd, count, j0, maxLag, acc); break;
        case 2: lagBlock<2>(yd, count, j0, maxLag, acc); break;
        default: lagBlock<1>(yd, count, j0, maxLag, acc); break;
        }
    }
}

// y[k] = x[k] w[k], or 0 where that is not finite.
inline void weightedLines(const float* x, const float* w, float* y, int n) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 p = _mm_mul_ps(_mm_loadu_ps(x + k), _mm_loadu_ps(w + k));
        // p - p is 0 exactly when p is finite (NaN for infinities and NaN).
        const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(p, p), _mm_setzero_ps());
        _mm_storeu_ps(y + k, _mm_and_ps(p, finite));
    }
    for (; k < n; ++k) {
        const float p = x[k] * w[k];
        y[k] = p - p == 0.0f ? p : 0.0f;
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
