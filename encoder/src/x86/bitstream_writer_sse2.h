// Spectral values limited to a codebook's range, eight per register.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>

namespace aac_core_x86 {

// out[i] = values[i] limited to [-limit, limit] for i < 8 m.
inline void clamp_values_x8(const int16_t* values, int m, int limit, int16_t* out) {
    const __m128i hi = _mm_set1_epi16(static_cast<int16_t>(limit)), lo = _mm_set1_epi16(static_cast<int16_t>(-limit));
    for (int i = 0; i < 8 * m; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_min_epi16(_mm_max_epi16(x, lo), hi));
    }
}

}  // namespace aac_core_x86
#endif
