// SSE2 form of the main-profile predictor update for four neighbouring lines
// at once (each line's predictor is independent). The caller supplies the
// gains, looked up per line; every float operation is the one the plain
// update does, in the same order, so the state and output match it exactly.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace prediction_sse2 {

struct lanes {
    alignas(16) uint32_t r0[4], r1[4], c0[4], c1[4], v0[4], v1[4];
};

inline __m128 widen(const uint32_t* halves) {
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(halves)), 16));
}

inline void narrow(__m128 v, uint32_t* halves) {
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), _mm_srli_epi32(_mm_castps_si128(v), 16));
}

// p rounded to 16 significant bits, half away from zero in magnitude.
inline __m128 round_pred(__m128 p) {
    const __m128i b = _mm_castps_si128(p);
    const __m128i kept = _mm_and_si128(b, _mm_set1_epi32(int(0xFFFF0000u)));
    const __m128i carry = _mm_slli_epi32(_mm_and_si128(b, _mm_set1_epi32(0x8000)), 1);
    return _mm_castsi128_ps(_mm_add_epi32(kept, carry));
}

// s: the widened states in, narrowed states out; x: four lines of spectrum, replaced by the output.
template <bool predict>
inline void update(lanes& s, float* x, const float* k1v, const float* k2v, float a, float alpha) {
    const __m128 r0 = widen(s.r0), r1 = widen(s.r1), c0 = widen(s.c0), c1 = widen(s.c1);
    const __m128 v0 = widen(s.v0), v1 = widen(s.v1);
    const __m128 k1 = _mm_loadu_ps(k1v);
    __m128 y = _mm_loadu_ps(x);
    if (predict) {
        const __m128 p = _mm_add_ps(_mm_mul_ps(k1, r0), _mm_mul_ps(_mm_loadu_ps(k2v), r1));
        y = _mm_add_ps(y, round_pred(p));
    }
    _mm_storeu_ps(x, y);
    const __m128 A = _mm_set1_ps(a), AL = _mm_set1_ps(alpha), half = _mm_set1_ps(0.5f);
    const __m128 e0 = y;
    const __m128 e1 = _mm_sub_ps(e0, _mm_mul_ps(k1, r0));
    narrow(_mm_mul_ps(A, e0), s.r0);
    narrow(_mm_mul_ps(A, _mm_sub_ps(r0, _mm_mul_ps(k1, e0))), s.r1);
    narrow(_mm_add_ps(_mm_mul_ps(AL, c0), _mm_mul_ps(r0, e0)), s.c0);
    narrow(_mm_add_ps(_mm_mul_ps(AL, c1), _mm_mul_ps(r1, e1)), s.c1);
    narrow(_mm_add_ps(_mm_mul_ps(AL, v0), _mm_mul_ps(half, _mm_add_ps(_mm_mul_ps(r0, r0), _mm_mul_ps(e0, e0)))), s.v0);
    narrow(_mm_add_ps(_mm_mul_ps(AL, v1), _mm_mul_ps(half, _mm_add_ps(_mm_mul_ps(r1, r1), _mm_mul_ps(e1, e1)))), s.v1);
}

// Long-term prediction history: saturate, round to nearest (ties to even) by
// adding and removing 1.5 x 2^23, NaN to -32768; eight samples per step.
// Returns how many samples it converted; the caller finishes the rest.
inline unsigned round_saturate(const float* in, int16_t* out, unsigned n) {
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f), magic = _mm_set1_ps(12582912.0f);
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), lo), hi);
        __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4), lo), hi);
        a = _mm_sub_ps(_mm_add_ps(a, magic), magic);
        b = _mm_sub_ps(_mm_add_ps(b, magic), magic);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b)));
    }
    return i;
}

}  // namespace prediction_sse2

#define AACDLIB_PREDICTION_SSE2 1
#endif
