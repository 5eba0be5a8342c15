// SSE2 form of the 16-bit input conversion: eight little-endian samples per
// step, sign-extended and converted to float, each exactly as the scalar
// conversion makes it (every 16-bit value is a float).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace stream_pcm_sse2 {

// The first n / 8 * 8 samples; returns how many were converted.
inline int32_t pcm16ToFloat(const uint8_t* in, float* out, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(lo));
        _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(hi));
    }
    return i;
}

}  // namespace stream_pcm_sse2
#endif
