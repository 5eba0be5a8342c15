// SSE2 form of the commonest output step: two channels to interleaved 16-bit.
#include "output_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// NaN to 0, then saturate; the conversion rounds to nearest, ties to even.
inline __m128i pcm16_x8(const float* x) {
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    __m128 a = _mm_loadu_ps(x), b = _mm_loadu_ps(x + 4);
    a = _mm_min_ps(_mm_max_ps(_mm_and_ps(a, _mm_cmpord_ps(a, a)), lo), hi);
    b = _mm_min_ps(_mm_max_ps(_mm_and_ps(b, _mm_cmpord_ps(b, b)), lo), hi);
    return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}

}  // namespace

unsigned aacdlib_convert_pcm16_simd(const float* in, int16_t* out, unsigned n) {
    unsigned j = 0;
    for (; j + 8 <= n; j += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), pcm16_x8(in + j));
    return j;
}

unsigned aacdlib_convert_stereo_pcm16_simd(const float* left, const float* right, int16_t* out, unsigned n) {
    unsigned j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128i l = pcm16_x8(left + j);
        const __m128i r = pcm16_x8(right + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 8), _mm_unpackhi_epi16(l, r));
    }
    return j;
}
#else
unsigned aacdlib_convert_pcm16_simd(const float*, int16_t*, unsigned) { return 0; }
unsigned aacdlib_convert_stereo_pcm16_simd(const float*, const float*, int16_t*, unsigned) { return 0; }
#endif
