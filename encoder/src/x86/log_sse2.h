// Natural logarithm of four floats at a time, computed in double and rounded
// once to float: within float rounding of the exact value.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace aac_core_x86 {

// The argument x = 2^k z with z in [kLogOffset, 2 kLogOffset) as bit patterns;
// the top eight bits of z's offset pick a centre c with log x = k ln 2 + log c +
// log(1 + r), r = z / c - 1, |r| <= 2^-9. The centre of the interval holding 1
// is 1 itself, so that values near 1 keep their relative accuracy.
constexpr int32_t kLogOffset = 0x3f330000;
constexpr int kLogCentreBits = 8;
struct log_centre {
    double inverse, log;
};
// 2^kLogCentreBits centres, built once.
const log_centre* log_centres();

__attribute__((always_inline)) inline __m128d log_reduced_pd(__m128d z, __m128d inverse_c, __m128d log_c, __m128d k) {
    const __m128d r = _mm_sub_pd(_mm_mul_pd(z, inverse_c), _mm_set1_pd(1.0));
    // log(1 + r) to r^4, the next term below 2^-36 r; in two halves that do
    // not wait on each other
    const __m128d r2 = _mm_mul_pd(r, r);
    const __m128d odd = _mm_add_pd(_mm_mul_pd(r, _mm_set1_pd(1.0 / 3.0)), _mm_set1_pd(-0.5));
    const __m128d even = _mm_mul_pd(_mm_mul_pd(r2, r2), _mm_set1_pd(-0.25));
    const __m128d p = _mm_add_pd(_mm_add_pd(r, _mm_mul_pd(r2, odd)), even);
    const __m128d base = _mm_add_pd(_mm_mul_pd(k, _mm_set1_pd(0.69314718055994530942)), log_c);
    return _mm_add_pd(base, p);
}

// log x of four floats; lanes that are not positive normal finite numbers
// take the library logarithm.
__attribute__((always_inline)) inline __m128 log_ps(__m128 x, const log_centre* centres) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128i shifted = _mm_sub_epi32(bits, _mm_set1_epi32(kLogOffset));
    const __m128i k = _mm_srai_epi32(shifted, 23);
    const __m128 z = _mm_castsi128_ps(_mm_sub_epi32(bits, _mm_slli_epi32(k, 23)));
    alignas(16) int32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_and_si128(_mm_srli_epi32(shifted, 23 - kLogCentreBits), _mm_set1_epi32((1 << kLogCentreBits) - 1)));
    const log_centre &c0 = centres[index[0]], &c1 = centres[index[1]];
    const log_centre &c2 = centres[index[2]], &c3 = centres[index[3]];
    const __m128d lo = log_reduced_pd(_mm_cvtps_pd(z), _mm_setr_pd(c0.inverse, c1.inverse), _mm_setr_pd(c0.log, c1.log),
                                      _mm_cvtepi32_pd(k));
    const __m128d hi = log_reduced_pd(_mm_cvtps_pd(_mm_movehl_ps(z, z)), _mm_setr_pd(c2.inverse, c3.inverse),
                                      _mm_setr_pd(c2.log, c3.log), _mm_cvtepi32_pd(_mm_srli_si128(k, 8)));
    __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    // positive normal finite: 0x00800000 <= bits <= 0x7f7fffff as signed integers
    const __m128i below = _mm_cmplt_epi32(bits, _mm_set1_epi32(0x00800000));
    const __m128i above = _mm_cmpgt_epi32(bits, _mm_set1_epi32(0x7f7fffff));
    const int odd = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(below, above)));
    if (odd) {
        alignas(16) float in[4], out[4];
        _mm_store_ps(in, x);
        _mm_store_ps(out, y);
        for (int j = 0; j < 4; ++j)
            if (odd >> j & 1) out[j] = std::log(in[j]);
        y = _mm_load_ps(out);
    }
    return y;
}

// out[i] = log(in[i] + lift) for i < n.
inline void log_lines(const float* in, float lift, float* out, int n) {
    const log_centre* centres = log_centres();
    const __m128 vl = _mm_set1_ps(lift);
    int i = 0;
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, log_ps(_mm_add_ps(_mm_loadu_ps(in + i), vl), centres));
    if (i < n) {
        alignas(16) float t[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        for (int j = 0; j < n - i; ++j) t[j] = in[i + j] + lift;
        _mm_store_ps(t, log_ps(_mm_load_ps(t), centres));
        for (int j = 0; j < n - i; ++j) out[i + j] = t[j];
    }
}

}  // namespace aac_core_x86
#endif
