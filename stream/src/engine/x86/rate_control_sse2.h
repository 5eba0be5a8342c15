// The rate control's line preparation, four lines per step: signs and
// magnitudes of the spectrum, and the magnitudes' 3/4 power. Square roots
// and maxima are exact, so the lanes give the scalar twins' values bit for
// bit. And the final values: magnitudes held to the escape range, signed.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace stream_engine_x86 {

// sign[k] = -1 for a set sign bit, else 1, and magnitude[k] = |x[k]|, 0 for
// a non-finite line (sign 1) and, with dropSmall, for one below 100.
inline void signsAndMagnitudes(const float* x, int n, bool dropSmall, int32_t* sign, float* magnitude) {
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i one = _mm_set1_epi32(1);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 small = dropSmall ? _mm_set1_ps(100.0f) : _mm_setzero_ps();
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
        const __m128i finite = _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent),
                                             _mm_set1_epi32(-1));
        const __m128i v = _mm_and_si128(bits, finite);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sign + k), _mm_or_si128(_mm_srai_epi32(v, 31), one));
        const __m128 a = _mm_and_ps(_mm_castsi128_ps(v), absMask);
        _mm_storeu_ps(magnitude + k, _mm_andnot_ps(_mm_cmplt_ps(a, small), a));
    }
    for (; k < n; ++k) {
        float v = x[k];
        if (!std::isfinite(v)) v = 0.0f;
        sign[k] = std::signbit(v) ? -1 : 1;
        const float a = std::fabs(v);
        magnitude[k] = dropSmall && a < 100.0f ? 0.0f : a;
    }
}

// out[k] = sqrt(a[k] sqrt(a[k])) for k < n (a multiple of 4, a[k] >= 0);
// returns the largest a[k] (0 for none).
inline float threeQuarterPower(const float* a, int n, float* out) {
    __m128 top = _mm_setzero_ps();
    for (int k = 0; k < n; k += 4) {
        const __m128 x = _mm_loadu_ps(a + k);
        _mm_storeu_ps(out + k, _mm_sqrt_ps(_mm_mul_ps(x, _mm_sqrt_ps(x))));
        top = _mm_max_ps(top, x);
    }
    top = _mm_max_ps(top, _mm_movehl_ps(top, top));
    top = _mm_max_ss(top, _mm_shuffle_ps(top, top, 1));
    return _mm_cvtss_f32(top);
}

// magnitude[k] = min(q[k], limit) and out[k] = magnitude[k] sign[k] for
// k < n (a multiple of 4; each sign -1 or 1: the product is a negation or
// not).
inline void signedWithin(const int32_t* q, const int32_t* sign, int n, int32_t limit, int32_t* magnitude,
                         int32_t* out) {
    const __m128i top = _mm_set1_epi32(limit);
    for (int k = 0; k < n; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
        const __m128i over = _mm_cmpgt_epi32(v, top);
        const __m128i m = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, v));
        const __m128i s = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sign + k)), 31);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude + k), m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_sub_epi32(_mm_xor_si128(m, s), s));
    }
}

}  // namespace stream_engine_x86
#endif
