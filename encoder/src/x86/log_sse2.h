// Natural logarithm of four floats at a time, computed in double and rounded
// once to float: within float rounding of the exact value. The one-value form
// beside it takes the same steps in the same order, so both give the same bits.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vmath/vmath.h"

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

// log x of one float; values that are not positive normal finite numbers take
// the library logarithm.
inline float log_one(float x, const log_centre* centres) {
    int32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (bits < 0x00800000 || bits > 0x7f7fffff) return vmath::log(x);
    const int32_t shifted = bits - kLogOffset;
    const int32_t k = shifted >> 23;
    const int32_t z_bits = static_cast<int32_t>(static_cast<uint32_t>(bits) - (static_cast<uint32_t>(k) << 23));
    float zf;
    std::memcpy(&zf, &z_bits, sizeof zf);
    const log_centre& c = centres[(static_cast<uint32_t>(shifted) >> (23 - kLogCentreBits)) & ((1u << kLogCentreBits) - 1)];
    const double r = static_cast<double>(zf) * c.inverse - 1.0;
    const double r2 = r * r;
    const double odd = r * (1.0 / 3.0) + -0.5;
    const double even = (r2 * r2) * -0.25;
    const double p = (r + r2 * odd) + even;
    const double base = static_cast<double>(k) * 0.69314718055994530942 + c.log;
    return static_cast<float>(base + p);
}

}  // namespace aac_core_x86

#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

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
            if (odd >> j & 1) out[j] = vmath::log(in[j]);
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

#if defined(__SSE2__)
namespace aac_core_x86 {

// Totals over the values of v[0 .. n) above 1 (or their squares): count, and
// per lane k (lines 4 i + k) the sum and the product, products brought back to
// [1, 2) every four factors with their exponents summed in *exponent; *finite
// clears when a counted value is not finite.
inline int totals_above_one_x4(const float* v, int n, bool square, double* sum, double* product,
                               int64_t* exponent, bool* finite) {
    const __m128 one = _mm_set1_ps(1.0f), inf = _mm_set1_ps(HUGE_VALF);
    __m128d s_lo = _mm_setzero_pd(), s_hi = _mm_setzero_pd();
    __m128d p_lo = _mm_set1_pd(1.0), p_hi = _mm_set1_pd(1.0);
    __m128i e = _mm_setzero_si128(), c = _mm_setzero_si128();
    __m128 bad = _mm_setzero_ps();
    const __m128i mantissa = _mm_set1_epi64x((int64_t{1} << 52) - 1), bias = _mm_set1_epi64x(int64_t{1023} << 52);
    auto renormalise = [&](__m128d p) {
        const __m128i b = _mm_castpd_si128(p);
        e = _mm_add_epi64(e, _mm_sub_epi64(_mm_srli_epi64(b, 52), _mm_set1_epi64x(1023)));
        return _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(b, mantissa), bias));
    };
    for (int i = 0; i < n; i += 16) {
        for (int j = i; j < i + 16 && j < n; j += 4) {
            __m128 x;
            if (j + 4 <= n) {
                x = _mm_loadu_ps(v + j);
            } else {
                // one to three values left, gathered in registers (zeros count for nothing)
                const int left = n - j;
                x = _mm_setr_ps(v[j], left > 1 ? v[j + 1] : 0.0f, left > 2 ? v[j + 2] : 0.0f, 0.0f);
            }
            const __m128 f = square ? _mm_mul_ps(x, x) : x;
            const __m128 counted = _mm_cmpgt_ps(x, one);
            c = _mm_sub_epi32(c, _mm_castps_si128(counted));
            const __m128 kept = _mm_and_ps(counted, f);
            bad = _mm_or_ps(bad, _mm_cmpge_ps(kept, inf));
            const __m128 factor = _mm_or_ps(kept, _mm_andnot_ps(counted, one));
            s_lo = _mm_add_pd(s_lo, _mm_cvtps_pd(kept));
            s_hi = _mm_add_pd(s_hi, _mm_cvtps_pd(_mm_movehl_ps(kept, kept)));
            p_lo = _mm_mul_pd(p_lo, _mm_cvtps_pd(factor));
            p_hi = _mm_mul_pd(p_hi, _mm_cvtps_pd(_mm_movehl_ps(factor, factor)));
        }
        p_lo = renormalise(p_lo);
        p_hi = renormalise(p_hi);
    }
    _mm_storeu_pd(sum, s_lo);
    _mm_storeu_pd(sum + 2, s_hi);
    _mm_storeu_pd(product, p_lo);
    _mm_storeu_pd(product + 2, p_hi);
    alignas(16) int64_t ex[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(ex), e);
    *exponent = ex[0] + ex[1];
    *finite = _mm_movemask_ps(bad) == 0;
    alignas(16) int32_t cs[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cs), c);
    return cs[0] + cs[1] + cs[2] + cs[3];
}

}  // namespace aac_core_x86
#endif
