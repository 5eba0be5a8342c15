// Inverse quantisation of eight values per step: sign(x) gain |x|^(4/3), the
// power looked up. Each value takes the same product as the scalar loop and
// the sign as the same bit, so the bits agree.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aacdlib_x86 {

// Writes out[k] for k < n rounded down to a multiple of eight and returns that
// count; *too_large becomes nonzero when a magnitude is above 8191 (its power
// is then that of the magnitude's low 13 bits: the frame fails anyway).
inline unsigned inverse_quantise_x8(const int16_t* in, float* out, unsigned n, float gain, const float* pow43,
                                    unsigned* too_large) {
    const __m128 g = _mm_set1_ps(gain);
    const __m128i top = _mm_set1_epi32(int(0x80000000u));
    __m128i large = _mm_setzero_si128();
    unsigned k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        const __m128i m = _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));  // -32768 stays, and is large
        large = _mm_or_si128(large, _mm_and_si128(m, _mm_set1_epi16(int16_t(0xE000))));
        const __m128i index = _mm_and_si128(m, _mm_set1_epi16(0x1FFF));
        __m128 lo, hi;
        if (_mm_movemask_epi8(_mm_cmpgt_epi16(index, _mm_set1_epi16(1))) == 0) {
            // Indices 0 and 1 only (most high bands): their powers are
            // exactly 0 and 1, so the index converted is the power.
            lo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(index, _mm_setzero_si128()));
            hi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(index, _mm_setzero_si128()));
        } else {
            lo = _mm_setr_ps(pow43[_mm_extract_epi16(index, 0)], pow43[_mm_extract_epi16(index, 1)],
                             pow43[_mm_extract_epi16(index, 2)], pow43[_mm_extract_epi16(index, 3)]);
            hi = _mm_setr_ps(pow43[_mm_extract_epi16(index, 4)], pow43[_mm_extract_epi16(index, 5)],
                             pow43[_mm_extract_epi16(index, 6)], pow43[_mm_extract_epi16(index, 7)]);
        }
        const __m128i sign = _mm_srai_epi16(x, 15);
        const __m128 s_lo = _mm_castsi128_ps(_mm_and_si128(_mm_unpacklo_epi16(sign, sign), top));
        const __m128 s_hi = _mm_castsi128_ps(_mm_and_si128(_mm_unpackhi_epi16(sign, sign), top));
        _mm_storeu_ps(out + k, _mm_xor_ps(_mm_mul_ps(g, lo), s_lo));
        _mm_storeu_ps(out + k + 4, _mm_xor_ps(_mm_mul_ps(g, hi), s_hi));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(large, _mm_setzero_si128())) != 0xFFFF) *too_large = 1;
    return k;
}

}  // namespace aacdlib_x86
#endif
