// The float to 16-bit step the decoding drivers share.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drivers {

// The usual float to 16-bit step: scale, saturate, round to nearest (adding
// and removing 1.5 x 2^23); eight at a time where SSE2 is there.
inline void to_pcm16(const float* in, int16_t* out, uint32_t n) {
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    for (; k + 8 <= n; k += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(in + k), scale), b = _mm_mul_ps(_mm_loadu_ps(in + k + 4), scale);
        a = _mm_min_ps(_mm_max_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), lo), hi);
        b = _mm_min_ps(_mm_max_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), lo), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
#endif
    for (; k < n; ++k) {
        float s = in[k] * 32768.0f;
        s = s == s ? s : 0.0f;
        s = s < -32768.0f ? -32768.0f : s;
        s = s > 32767.0f ? 32767.0f : s;
        out[k] = static_cast<int16_t>(static_cast<int32_t>((s + 12582912.0f) - 12582912.0f));
    }
}

}  // namespace drivers
